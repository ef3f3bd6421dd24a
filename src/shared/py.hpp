// A small ownership and error layer over the CPython C API.
//
// Owned holds one strong reference and says at construction whether it steals
// one (consuming) or takes a new one (owning). PythonError is thrown only once
// a Python error is set; the function boundary (boundary.hpp) turns it back
// into the pending error. With these helpers a line of C++ reads like the line
// of Python it stands for, with the interpreter's own semantics: comparisons go
// through rich comparison and then truth, arithmetic through the number
// protocol, calls through vectorcall.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace py {

// Thrown only while a Python error is set.
struct PythonError {};

[[noreturn]] inline void throw_pending() { throw PythonError{}; }

// Sets `type(message)` as the pending error and throws it.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw_pending();
}

class Owned {
 public:
  Owned() noexcept = default;
  static Owned consuming(PyObject* p) noexcept { return Owned(p); }
  static Owned owning(PyObject* p) noexcept { return Owned(Py_XNewRef(p)); }

  Owned(const Owned& other) noexcept : p_(Py_XNewRef(other.p_)) {}
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Owned() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Owned(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// A new reference from the C API, or the pending error thrown.
inline Owned require(PyObject* p) {
  if (p == nullptr) throw_pending();
  return Owned::consuming(p);
}

// A C API status (negative on error), or the pending error thrown.
inline int require_status(int status) {
  if (status < 0) throw_pending();
  return status;
}

inline PyObject* ptr(PyObject* p) noexcept { return p; }
inline PyObject* ptr(const Owned& o) noexcept { return o.get(); }

// An interned string made on first use and kept for the life of the process.
class Name {
 public:
  explicit constexpr Name(const char* text) noexcept : text_(text) {}
  PyObject* get() {
    if (object_ == nullptr) object_ = require(PyUnicode_InternFromString(text_)).release();
    return object_;
  }
  const char* text() const noexcept { return text_; }

 private:
  const char* text_;
  PyObject* object_ = nullptr;
};

// --- truth and comparison -------------------------------------------------

inline bool truthy(PyObject* o) { return require_status(PyObject_IsTrue(o)) != 0; }
inline bool truthy(const Owned& o) { return truthy(o.get()); }

template <class A, class B>
bool compare(const A& a, const B& b, int op) {
  return truthy(require(PyObject_RichCompare(ptr(a), ptr(b), op)));
}
template <class A, class B>
bool lt(const A& a, const B& b) {
  return compare(a, b, Py_LT);
}
template <class A, class B>
bool le(const A& a, const B& b) {
  return compare(a, b, Py_LE);
}
template <class A, class B>
bool gt(const A& a, const B& b) {
  return compare(a, b, Py_GT);
}
template <class A, class B>
bool ge(const A& a, const B& b) {
  return compare(a, b, Py_GE);
}
template <class A, class B>
bool eq(const A& a, const B& b) {
  return compare(a, b, Py_EQ);
}
template <class A, class B>
bool ne(const A& a, const B& b) {
  return compare(a, b, Py_NE);
}

// `item in container`; list membership keeps the interpreter's identity shortcut.
template <class C, class I>
bool contains(const C& container, const I& item) {
  return require_status(PySequence_Contains(ptr(container), ptr(item))) != 0;
}

// --- arithmetic ------------------------------------------------------------

template <class A, class B>
Owned add(const A& a, const B& b) {
  return require(PyNumber_Add(ptr(a), ptr(b)));
}
template <class A, class B>
Owned sub(const A& a, const B& b) {
  return require(PyNumber_Subtract(ptr(a), ptr(b)));
}
template <class A, class B>
Owned mul(const A& a, const B& b) {
  return require(PyNumber_Multiply(ptr(a), ptr(b)));
}
template <class A, class B>
Owned truediv(const A& a, const B& b) {
  return require(PyNumber_TrueDivide(ptr(a), ptr(b)));
}
template <class A, class B>
Owned floordiv(const A& a, const B& b) {
  return require(PyNumber_FloorDivide(ptr(a), ptr(b)));
}
template <class A, class B>
Owned mod(const A& a, const B& b) {
  return require(PyNumber_Remainder(ptr(a), ptr(b)));
}
// `a += b` and `a -= b`: the in-place operation first, as the interpreter's
// augmented assignment does (and its error texts say "+=" and "-=").
template <class A, class B>
Owned iadd(const A& a, const B& b) {
  return require(PyNumber_InPlaceAdd(ptr(a), ptr(b)));
}
template <class A, class B>
Owned isub(const A& a, const B& b) {
  return require(PyNumber_InPlaceSubtract(ptr(a), ptr(b)));
}

// --- objects ---------------------------------------------------------------

inline Owned integer(long long value) { return require(PyLong_FromLongLong(value)); }
inline Owned floating(double value) { return require(PyFloat_FromDouble(value)); }
inline Owned text(const char* value) { return require(PyUnicode_FromString(value)); }
inline Owned none() noexcept { return Owned::owning(Py_None); }
inline Owned boolean(bool value) noexcept { return Owned::owning(value ? Py_True : Py_False); }
inline Owned new_list() { return require(PyList_New(0)); }

template <class L, class I>
void append(const L& list, const I& item) {
  require_status(PyList_Append(ptr(list), ptr(item)));
}

template <class... I>
Owned tuple(const I&... items) {
  return require(PyTuple_Pack(sizeof...(items), ptr(items)...));
}

template <class O>
Owned attr(const O& object, Name& name) {
  return require(PyObject_GetAttr(ptr(object), name.get()));
}

template <class O, class K>
Owned item(const O& object, const K& key) {
  return require(PyObject_GetItem(ptr(object), ptr(key)));
}

inline Owned item(PyObject* object, Py_ssize_t index) { return require(PySequence_GetItem(object, index)); }

// --- calls -----------------------------------------------------------------

template <class F, class... A>
Owned call(const F& callable, const A&... args) {
  PyObject* argv[] = {nullptr, ptr(args)...};
  return require(
      PyObject_Vectorcall(ptr(callable), argv + 1, sizeof...(args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name(*args), the attribute looked up on the object at the call.
template <class O, class... A>
Owned call_method(const O& object, Name& name, const A&... args) {
  PyObject* argv[] = {ptr(object), ptr(args)...};
  return require(
      PyObject_VectorcallMethod(name.get(), argv, (sizeof...(args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*args, name=value): one keyword argument after the positional ones.
struct Keyword {
  Name& name;
  PyObject* value;
};

template <class F, class... A>
Owned call_with_keyword(const F& callable, Keyword keyword, const A&... args) {
  PyObject* argv[] = {nullptr, ptr(args)..., keyword.value};
  Owned names = tuple(Owned::owning(keyword.name.get()));
  return require(
      PyObject_Vectorcall(ptr(callable), argv + 1, sizeof...(args) | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

// --- iteration ---------------------------------------------------------------

// Next item of an iterator, or an empty handle at its end.
inline Owned next(PyObject* iterator) {
  PyObject* item = PyIter_Next(iterator);
  if (item == nullptr && PyErr_Occurred()) throw_pending();
  return Owned::consuming(item);
}

template <class O>
Owned iterate(const O& iterable) {
  return require(PyObject_GetIter(ptr(iterable)));
}

// `first, second = value`, with the interpreter's checks and texts.
inline std::pair<Owned, Owned> unpack_pair(PyObject* value) {
  if ((PyTuple_CheckExact(value) || PyList_CheckExact(value)) && Py_SIZE(value) == 2) {
    return {item(value, Py_ssize_t{0}), item(value, Py_ssize_t{1})};
  }
  PyObject* iterator = PyObject_GetIter(value);
  if (iterator == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr && !PySequence_Check(value)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    throw_pending();
  }
  Owned items = Owned::consuming(iterator);
  Owned first = next(iterator);
  Owned second = first ? next(iterator) : Owned();
  if (!second) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", first ? 1 : 0);
    throw_pending();
  }
  if (next(iterator)) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw_pending();
  }
  return {std::move(first), std::move(second)};
}

// Saves the pending error (if any) and restores it on scope exit.
class PendingErrorGuard {
 public:
  PendingErrorGuard() noexcept : exception_(PyErr_GetRaisedException()) {}
  ~PendingErrorGuard() {
    if (exception_ != nullptr) PyErr_SetRaisedException(exception_);
  }
  PendingErrorGuard(const PendingErrorGuard&) = delete;
  PendingErrorGuard& operator=(const PendingErrorGuard&) = delete;

 private:
  PyObject* exception_;
};

// Closes a file while an error is pending, as leaving a `with` block does: a
// failing close takes over, with the first error as its context.
inline void close_after_failure(PyObject* file) noexcept {
  PyObject* failure = PyErr_GetRaisedException();
  // Named by its C string: an interned name could fail to be made here.
  Owned closed = Owned::consuming(PyObject_CallMethod(file, "close", nullptr));
  if (closed) {
    PyErr_SetRaisedException(failure);
    return;
  }
  PyObject* close_failure = PyErr_GetRaisedException();
  PyException_SetContext(close_failure, failure);
  PyErr_SetRaisedException(close_failure);
}

// While it lives, `exception` is the one being handled, as inside an `except`
// block: an error raised meanwhile, in C or in Python, gets it as its context.
class HandlingGuard {
 public:
  explicit HandlingGuard(PyObject* exception) noexcept : previous_(PyErr_GetHandledException()) {
    PyErr_SetHandledException(exception);
  }
  ~HandlingGuard() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
  }
  HandlingGuard(const HandlingGuard&) = delete;
  HandlingGuard& operator=(const HandlingGuard&) = delete;

 private:
  PyObject* previous_;
};

}  // namespace py
