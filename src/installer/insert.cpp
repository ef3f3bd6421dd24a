#include "insert.hpp"

#include "../shared/boundary.hpp"
#include "installer.hpp"
#include "text_file.hpp"

namespace add_strategy {
namespace {

bool ends_with_line_feed(PyObject* line) {
  const Py_ssize_t length = PyUnicode_GetLength(line);
  return length > 0 && PyUnicode_ReadChar(line, length - 1) == '\n';
}

py::Owned without_line_end(PyObject* line) {
  return py::require(PyUnicode_Substring(line, 0, PyUnicode_GetLength(line) - 1));
}

Py_ssize_t size(PyObject* sequence) {
  const Py_ssize_t count = PySequence_Size(sequence);
  if (count < 0) py::throw_pending();
  return count;
}

// The anchor line, and the copies that go ahead of the snippet.
void place_anchor(const py::Owned& new_lines, PyObject* lines, PyObject* line, Py_ssize_t i, Insertion insertion) {
  if (insertion == Insertion::after_line) {
    py::append(new_lines, ends_with_line_feed(line) ? without_line_end(line) : py::Owned::owning(line));
    return;
  }
  py::append(new_lines, line);
  const auto copied = static_cast<Py_ssize_t>(insertion);
  if (i + copied >= size(lines)) return;
  for (Py_ssize_t next = i + 1; next <= i + copied; ++next) py::append(new_lines, py::item(lines, next));
}

// The elements to write, or an empty handle when no line holds the anchor.
py::Owned lines_with_code(PyObject* lines, PyObject* code_to_add, PyObject* target_line, Insertion insertion) {
  py::Owned new_lines = py::new_list();
  bool found = false;
  py::Owned numbered = py::iterate(py::call(builtin(Builtin::enumerate), lines));
  while (py::Owned pair = py::next(numbered.get())) {
    PyObject* line = PyTuple_GET_ITEM(pair.get(), 1);
    if (found || !py::contains(line, target_line)) {
      py::append(new_lines, line);
      continue;
    }
    const Py_ssize_t i = PyLong_AsSsize_t(PyTuple_GET_ITEM(pair.get(), 0));
    if (i == -1 && PyErr_Occurred()) py::throw_pending();
    place_anchor(new_lines, lines, line, i, insertion);
    py::append(new_lines, code_to_add);
    found = true;
  }
  return found ? new_lines : py::Owned{};
}

bool holds(PyObject* lines, PyObject* text) {
  py::Owned each = py::iterate(lines);
  while (py::Owned line = py::next(each.get())) {
    if (py::contains(line, text)) return true;
  }
  return false;
}

void print(const py::Owned& message) { py::call(global(names::print), message); }

void insert(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Insertion insertion,
            PyObject* unless_holding) {
  py::Owned lines = read_lines(file_path);
  if (unless_holding != nullptr && holds(lines.get(), unless_holding)) return;
  py::Owned new_lines = lines_with_code(lines.get(), code_to_add, target_line, insertion);
  if (!new_lines) {
    print(py::add(py::add(py::text("Target line '"), target_line), py::text("' not found in file. Code not added.")));
    return;
  }
  rewrite(file_path, new_lines.get());
}

// Prints an ordinary error; a request to stop or a keyboard interrupt goes on.
void report_pending_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) py::throw_pending();
  py::Owned error = py::Owned::consuming(PyErr_GetRaisedException());
  print(py::require(PyUnicode_FromFormat("An error occurred: %S", error.get())));
}

}  // namespace

void add_code(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Insertion insertion,
              PyObject* unless_holding) {
  try {
    insert(file_path, code_to_add, target_line, insertion, unless_holding);
  } catch (...) {
    py::set_error_from_current_exception();
    report_pending_error();
  }
}

}  // namespace add_strategy
