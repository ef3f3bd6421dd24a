// The one place where C++ errors turn back into Python errors.
//
// Every function the interpreter calls runs its body inside `guard`. The body
// returns an owned result or throws; the guard hands the result over, or makes
// sure a Python error is pending, adds the traceback entry named after the
// function and returns NULL. No C++ exception leaves a guard.
#pragma once

#include <cstdio>
#include <new>
#include <source_location>

#include "py.hpp"

namespace py {

// Adds a traceback entry for `function_name` to the pending exception.
inline void add_traceback_entry(const char* function_name, const std::source_location& where) {
  _PyTraceback_Add(function_name, where.file_name(), static_cast<int>(where.line()));
}

// Sets a Python error for an exception that is not a PythonError.
inline void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
  }
}

namespace detail {

// The body's result, or null with a Python error pending.
template <class Body>
PyObject* result_or_error(Body&& body) noexcept {
  try {
    Owned result = body();
    if (result) return result.release();
    PyErr_SetString(PyExc_SystemError, "function returned no result");
  } catch (...) {
    set_error_from_current_exception();
  }
  return nullptr;
}

}  // namespace detail

template <class Body>
PyObject* guard(const char* function_name, Body&& body,
                std::source_location where = std::source_location::current()) noexcept {
  PyObject* result = detail::result_or_error(body);
  if (result == nullptr) add_traceback_entry(function_name, where);
  return result;
}

// The same for a function of a module, its entry named "<module>.<function>".
template <class Body>
PyObject* guard(const char* module_name, const char* function_name, Body&& body,
                std::source_location where = std::source_location::current()) noexcept {
  PyObject* result = detail::result_or_error(body);
  if (result == nullptr) {
    char qualified_name[256];
    std::snprintf(qualified_name, sizeof qualified_name, "%s.%s", module_name, function_name);
    add_traceback_entry(qualified_name, where);
  }
  return result;
}

}  // namespace py
