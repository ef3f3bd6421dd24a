/*
 * Turns the positional arguments of a Python call into the solver's settings structs. Each reader
 * takes its values by fixed index, converts them through the CPython API and stops at the first
 * failure, either by passing on the pending Python error or by raising one of its own. Apart from
 * `allowance`, the readers index the span without looking at its size, so the caller must have
 * checked the argument count first.
 */
#include "python_arguments.hpp"

#include "threads.hpp"

namespace trio_tempo::odds {
namespace {

// The range check comes before the cast, since a negative number cast to std::size_t would wrap to
// a huge index.
Rules rules_of(PyObject* value) {
  const long rules = PyLong_AsLong(value);
  // -1 is both a legal result and the error mark, so only a pending error tells them apart; a real
  // -1 goes on to the range check.
  if (rules == -1 && PyErr_Occurred()) py::throw_pending();
  if (rules < 0 || rules >= static_cast<long>(rule_set_count)) {
    PyErr_Format(PyExc_ValueError, "unknown rules %ld", rules);
    py::throw_pending();
  }
  return rules_by_number(static_cast<std::size_t>(rules));
}

// `least` and `most` must fit an int, because the narrowing below relies on them.
std::vector<int> whole_numbers(PyObject* sequence, long least, long most, const char* message) {
  // The tuple keeps the items alive and their number fixed while they are converted.
  py::Owned numbers = py::require(PySequence_Tuple(sequence));
  std::vector<int> values;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(numbers.get()); ++i) {
    const long value = PyLong_AsLong(PyTuple_GET_ITEM(numbers.get(), i));
    if (value == -1 && PyErr_Occurred()) py::throw_pending();
    if (value < least || value > most) py::raise(PyExc_ValueError, message);
    values.push_back(static_cast<int>(value));
  }
  return values;
}

}  // namespace

// NaN and the infinities pass through; no range is checked here.
double amount(PyObject* value) {
  const double x = PyFloat_AsDouble(value);
  if (x == -1.0 && PyErr_Occurred()) py::throw_pending();
  return x;
}

Settings run_settings(Arguments arguments) {
  return Settings{amount(arguments[0]), amount(arguments[1]),   amount(arguments[2]),
                  amount(arguments[3]), rules_of(arguments[4]), amount(arguments[5])};
}

Allowance allowance(Arguments arguments) {
  Allowance allowance;
  if (arguments.size() > 0) {
    allowance.time_limit = amount(arguments[0]);
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(allowance.time_limit >= 0))
      py::raise(PyExc_ValueError, "the time limit must be a number of seconds, at least 0");
  }
  if (arguments.size() > 1 && arguments[1] != Py_None) {
    allowance.memory_limit = PyLong_AsSize_t(arguments[1]);
    if (allowance.memory_limit == static_cast<std::size_t>(-1) && PyErr_Occurred()) py::throw_pending();
  }
  if (arguments.size() > 2 && arguments[2] != Py_None) {
    if (!PyCallable_Check(arguments[2])) py::raise(PyExc_TypeError, "progress must be callable or None");
    allowance.progress = arguments[2];
  }
  if (arguments.size() > 3) {
    const long threads = PyLong_AsLong(arguments[3]);
    if (threads == -1 && PyErr_Occurred()) py::throw_pending();
    if (threads < 0 || threads > 1024)
      py::raise(PyExc_ValueError, "threads must be a whole number, 1 to 1024, or 0 for every core");
    // 0 is replaced here, so 0 becomes the count from `all_cores` while 8 stays 8.
    allowance.threads = threads == 0 ? all_cores() : static_cast<unsigned>(threads);
  }
  return allowance;
}

const System& system_at(PyObject* value) {
  const long system = PyLong_AsLong(value);
  if (system == -1 && PyErr_Occurred()) py::throw_pending();
  if (system < 0 || system >= static_cast<long>(systems.size())) py::raise(PyExc_ValueError, "unknown system");
  return systems[static_cast<std::size_t>(system)];
}

std::vector<int> line(PyObject* sequence) {
  std::vector<int> line = whole_numbers(sequence, 1, 1000000, "the line's numbers must be whole units, 1 to 1000000");
  if (line.empty()) py::raise(PyExc_ValueError, "the line needs at least one number");
  return line;
}

// The start state supplies the expected length and whatever fields the caller's numbers don't
// replace. A Labouchere line may have any length but zero.
SystemState system_state(const System& system, const SystemSettings& settings, PyObject* value) {
  const SystemState start = system_start(system, settings);
  if (value == Py_None) return start;
  SystemState state = start;
  state.numbers = whole_numbers(value, -1000000000, 1000000000, "a state's numbers are whole numbers");
  if (state.numbers.size() != start.numbers.size() && system.staking != Staking::labouchere)
    py::raise(PyExc_ValueError, "a state of this system has another length");
  if (state.numbers.empty() && system.staking == Staking::labouchere)
    py::raise(PyExc_ValueError, "the line of a state is never empty");
  return state;
}

// Reading begins at index 1 because index 0 holds the system itself.
SystemSettings system_settings(Arguments arguments) {
  return SystemSettings{amount(arguments[1]), amount(arguments[2]), amount(arguments[3]),
                        amount(arguments[4]), amount(arguments[5]), line(arguments[6])};
}

CeilingSettings ceiling_settings(Arguments arguments) {
  // Any Python object has a truth value; -1 means that asking for it raised.
  const int even_only = PyObject_IsTrue(arguments[4]);
  if (even_only < 0) py::throw_pending();
  return CeilingSettings{amount(arguments[0]), amount(arguments[1]), amount(arguments[2]), amount(arguments[3]),
                         even_only == 1};
}

}  // namespace trio_tempo::odds
