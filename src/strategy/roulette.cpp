// Streets and Fibonacci factors, on whatever numbers they are given, with the
// interpreter's own comparison and arithmetic.
#include "shared/pace.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

// `low <= value <= high` as the interpreter chains it: the second comparison
// is made only when the first holds.
bool between(PyObject* value, long low, long high) {
  return py::le(py::integer(low), value) && py::le(value, py::integer(high));
}

}  // namespace

py::Owned get_street_number(PyObject* number) {
  if (!between(number, 1, 36)) return py::none();
  const py::Owned one = py::integer(1);
  return py::add(py::floordiv(py::sub(number, one), py::integer(3)), one);
}

py::Owned get_numbers_from_streets(PyObject* street_list) {
  py::Owned numbers = py::new_list();
  const py::Owned one = py::integer(1);
  const py::Owned two = py::integer(2);
  py::Owned streets = py::iterate(street_list);
  while (py::Owned street = py::next(streets.get())) {
    if (!between(street.get(), 1, 12)) continue;
    py::Owned start = py::add(py::mul(py::sub(street, one), py::integer(3)), one);
    py::append(numbers, start);
    py::append(numbers, py::add(start, one));
    py::append(numbers, py::add(start, two));
  }
  return numbers;
}

py::Owned fibo(PyObject* n) {
  py::Owned a = py::integer(1);
  py::Owned b = py::integer(1);
  py::Owned steps = py::iterate(py::call(builtin(Builtin::range), py::sub(n, py::integer(2))));
  // The additions of large positions run no interpreter code: the loop lets
  // the interpreter in itself.
  py::Pace pace;
  while (py::next(steps.get())) {
    py::Owned sum = py::add(a, b);
    a = std::move(b);
    b = std::move(sum);
    if (pace.tick()) pace.let_interpreter_in();
  }
  return py::gt(n, py::integer(1)) ? b : a;
}

}  // namespace trio_tempo
