// Positional-or-keyword arguments of the run functions, every one required.
//
// The checks and their texts are part of the calling convention the host
// relies on, quirks included: when keywords are given and a parameter is
// missing, the "given" count is the position of the first missing parameter.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "py.hpp"

namespace py {

// Fills `values` (borrowed references, valid for the call) from a vectorcall
// argument list, or sets the TypeError and throws.
void parse_arguments(const char* function_name, std::span<Name> parameters, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> values);

template <std::size_t N>
std::array<PyObject*, N> parse_arguments(const char* function_name, std::array<Name, N>& parameters,
                                         PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  std::array<PyObject*, N> values{};
  parse_arguments(function_name, parameters, args, PyVectorcall_NARGS(nargsf), kwnames, values);
  return values;
}

}  // namespace py
