import pytest


@pytest.mark.parametrize("number, street", [
    (0, None), (1, 1), (3, 1), (4, 2), (34, 12), (36, 12), (37, None), (-5, None),
    (2.5, 1.0), (36.0, 12.0), (0.5, None), (36.5, None), (float("nan"), None), (True, 1),
])
def test_get_street_number(strategy, number, street):
    result = strategy.get_street_number(number)
    assert result == street and type(result) is type(street)


@pytest.mark.parametrize("streets, numbers", [
    ([], []), ([12, 1], [34, 35, 36, 1, 2, 3]), ([0, 13, 5], [13, 14, 15]), ([2, 2], [4, 5, 6, 4, 5, 6]),
    ((3,), [7, 8, 9]), ([2.0], [4.0, 5.0, 6.0]), (iter([11]), [31, 32, 33]),
])
def test_get_numbers_from_streets(strategy, streets, numbers):
    result = strategy.get_numbers_from_streets(streets)
    assert result == numbers and [type(n) for n in result] == [type(n) for n in numbers]


@pytest.mark.parametrize("n, factor", [(-3, 1), (0, 1), (1, 1), (2, 1), (3, 2), (6, 8), (10, 55),
                                       (100, 354224848179261915075)])
def test_fibo(strategy, n, factor):
    assert strategy.fibo(n) == factor


@pytest.mark.parametrize("call", [
    lambda T: T.get_street_number("7"), lambda T: T.get_street_number(None),
    lambda T: T.get_numbers_from_streets(5), lambda T: T.get_numbers_from_streets(["a"]),
    lambda T: T.fibo(3.0),
])
def test_helpers_raise_the_interpreters_type_error(strategy, call):
    with pytest.raises(TypeError):
        call(strategy)
