"""Successful and failing calls of the helpers and the argument checks leak nothing."""
import pytest

from leak_check import assert_no_leak, raising


@pytest.mark.parametrize("action", [
    lambda T: T.get_street_number(17),
    lambda T: T.get_street_number(2.5),
    lambda T: T.get_numbers_from_streets([1, 5, 12, 0]),
    lambda T: T.fibo(90),
    lambda T: raising(T.get_street_number, "x")(),
    lambda T: raising(T.get_numbers_from_streets, [1, None])(),
    lambda T: raising(T.fibo, 3.0)(),
    lambda T: raising(T.fibo, "3")(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, 5)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, goal=3)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, base_unit=3)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, level=3)(),
    lambda T: raising(T.process_data, None)(),
    lambda T: raising(T.read_data_from_file, "/nonexistent/form_data.txt")(),
], ids=lambda a: "")
def test_no_leak(strategy, action):
    assert_no_leak(lambda: action(strategy))
