/*
 * Matches a vectorcall's positional and keyword arguments to a fixed list of required parameters.
 * Positional values are copied first, the remaining parameters are looked up among the keywords,
 * and only when some keyword stays unused does a second pass find the one to report. Errors leave
 * through `throw_pending` with a Python TypeError set.
 */
#include "arguments.hpp"

namespace py {
namespace {

[[noreturn]] void wrong_count(const char* function_name, std::size_t expected, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", function_name, "exactly",
               static_cast<Py_ssize_t>(expected), expected == 1 ? "" : "s", given);
  throw_pending();
}

bool same_name(PyObject* keyword, Name& parameter) {
  PyObject* name = parameter.get();
  // Identical objects settle the match without comparing text.
  if (keyword == name) return true;
  return PyUnicode_Check(keyword) && PyUnicode_Compare(keyword, name) == 0;
}

// Index of the parameter a keyword names, or -1.
Py_ssize_t parameter_index(PyObject* keyword, std::span<Name> parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (same_name(keyword, parameters[i])) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

}  // namespace

void parse_arguments(const char* function_name, std::span<Name> parameters, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> values) {
  const auto count = static_cast<Py_ssize_t>(parameters.size());
  const Py_ssize_t nkeywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  // Without keywords the count must match exactly; with them only an excess is certain here, and a
  // shortage shows up in the search below.
  if (nargs > count || (kwnames == nullptr && nargs != count)) wrong_count(function_name, parameters.size(), nargs);

  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  if (kwnames == nullptr) return;

  // Parameters after the positional ones are taken from the keywords, in
  // order; the first one missing is reported by its position.
  Py_ssize_t used = 0;
  for (Py_ssize_t i = nargs; i < count; ++i) {
    for (Py_ssize_t k = 0; k < nkeywords; ++k) {
      if (same_name(PyTuple_GET_ITEM(kwnames, k), parameters[i])) {
        values[i] = args[nargs + k];
        ++used;
        break;
      }
    }
    // This test relies on `values` arriving filled with nulls, as the array overload passes it.
    if (values[i] == nullptr) wrong_count(function_name, parameters.size(), i);
  }
  if (used == nkeywords) return;

  // A keyword left over names a positional parameter or nothing at all.
  for (Py_ssize_t k = 0; k < nkeywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const Py_ssize_t index = parameter_index(keyword, parameters);
    // An index of `nargs` or more was filled by keyword above. With two positional arguments, a
    // keyword for parameter 0 gives it a second value, and -1 means no parameter has that name.
    if (index >= nargs) continue;
    if (index >= 0) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function_name, keyword);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function_name, keyword);
    }
    throw_pending();
  }
}

}  // namespace py
