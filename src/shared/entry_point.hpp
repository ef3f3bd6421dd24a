// How a module of ours declares a function the interpreter calls: a
// descriptor gives its name once, with its body (and, for the kinds a
// library's caller reads with help(), its text), and
// `entry<frame, function>()` makes its method definition. The body runs behind the boundary
// (boundary.hpp), whose traceback entry is "<module>.<name>", the module's
// name taken from its frame.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>

#include "shared/arguments.hpp"
#include "shared/boundary.hpp"
#include "shared/module_frame.hpp"

namespace py {

// A function of one argument, passed as it is.
struct OneArgument {
  const char* name;
  Owned (*body)(PyObject* argument);
};

// A function of N required parameters, positional or by keyword. Its body
// takes the N arguments, as a span or one by one.
template <std::size_t N, class Body>
struct Parameters {
  const char* name;
  std::array<Name, N>* parameters;
  Body body;
};

template <std::size_t N, class Body>
Parameters(const char*, std::array<Name, N>*, Body) -> Parameters<N, Body>;

// A function of no arguments.
struct NoArguments {
  const char* name;
  Owned (*body)();
  const char* doc = nullptr;
};

// A function of `least` to `most` positional arguments, no keywords. Its
// body takes them as a span.
struct Positional {
  const char* name;
  Py_ssize_t least;
  Py_ssize_t most;
  Owned (*body)(std::span<PyObject* const> arguments);
  const char* doc = nullptr;
};

namespace detail {

template <ModuleFrame& frame, const OneArgument& function>
PyObject* call_one_argument(PyObject*, PyObject* argument) noexcept {
  return guard(frame.name(), function.name, [&] { return function.body(argument); });
}

template <ModuleFrame& frame, const auto& function>
PyObject* call_with_parameters(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return guard(frame.name(), function.name, [&] {
    const auto arguments = parse_arguments(function.name, *function.parameters, args, nargsf, kwnames);
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(arguments)>>;
    if constexpr (std::is_invocable_v<decltype(function.body), std::span<PyObject* const, count>>) {
      return function.body(std::span<PyObject* const, count>(arguments));
    } else {
      return std::apply(function.body, arguments);
    }
  });
}

template <ModuleFrame& frame, const NoArguments& function>
PyObject* call_no_arguments(PyObject*, PyObject*) noexcept {
  return guard(frame.name(), function.name, [&] { return function.body(); });
}

template <ModuleFrame& frame, const Positional& function>
PyObject* call_positional(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  return guard(frame.name(), function.name, [&] {
    if (nargs < function.least || nargs > function.most) {
      if (function.least == function.most)
        PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", function.name, function.least, nargs);
      else
        PyErr_Format(PyExc_TypeError, "%s() takes from %zd to %zd arguments (%zd given)", function.name, function.least,
                     function.most, nargs);
      throw_pending();
    }
    return function.body(std::span<PyObject* const>(args, static_cast<std::size_t>(nargs)));
  });
}

// The interpreter calls every kind of C function through a PyCFunction.
template <class F>
PyCFunction as_method(F function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace detail

template <ModuleFrame& frame, const auto& function>
PyMethodDef entry() noexcept {
  using Kind = std::remove_cvref_t<decltype(function)>;
  if constexpr (std::is_same_v<Kind, OneArgument>) {
    return {function.name, detail::call_one_argument<frame, function>, METH_O, nullptr};
  } else if constexpr (std::is_same_v<Kind, NoArguments>) {
    return {function.name, detail::call_no_arguments<frame, function>, METH_NOARGS, function.doc};
  } else if constexpr (std::is_same_v<Kind, Positional>) {
    return {function.name, detail::as_method(detail::call_positional<frame, function>), METH_FASTCALL, function.doc};
  } else {
    return {function.name, detail::as_method(detail::call_with_parameters<frame, function>),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
  }
}

}  // namespace py
