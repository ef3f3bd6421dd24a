#include "insert.hpp"

#include "shared/boundary.hpp"
#include "shared/pace.hpp"
#include "installer.hpp"
#include "temporary_files.hpp"
#include "text_file.hpp"

namespace add_strategy {
namespace {

py::Name endswith{"endswith"};

// `line.endswith("\n")` and `line[:-1]`, asked of the line itself: a line
// that is not text answers or fails as it would in Python.
bool ends_with_line_feed(PyObject* line) { return py::truthy(py::call_method(line, endswith, py::text("\n"))); }

py::Owned without_line_end(PyObject* line) {
  py::Owned all_but_last = py::require(PySlice_New(Py_None, py::integer(-1).get(), Py_None));
  return py::item(line, all_but_last);
}

py::Owned length(PyObject* sequence) {
  const Py_ssize_t count = PyObject_Size(sequence);
  if (count < 0) py::throw_pending();
  return py::integer(count);
}

// The snippet continues the anchor line: a walk over the lines alone, which
// asks nothing of `enumerate`.
py::Owned lines_with_code_after_line(PyObject* lines, PyObject* code_to_add, PyObject* target_line) {
  py::Owned new_lines = py::new_list();
  bool found = false;
  py::Pace pace;
  py::Owned each = py::iterate(lines);
  while (py::Owned line = py::next(each.get())) {
    if (pace.tick()) pace.let_interpreter_in();
    if (found || !py::contains(line, target_line)) {
      py::append(new_lines, line);
      continue;
    }
    py::append(new_lines, ends_with_line_feed(line.get()) ? without_line_end(line.get()) : line);
    py::append(new_lines, code_to_add);
    found = true;
  }
  return found ? new_lines : py::Owned{};
}

// `for i, line in enumerate(lines)`, with the copies of the `copied` lines
// after the anchor ahead of the snippet when `i + copied < len(lines)`. The
// position stays the interpreter's number, so whatever `enumerate` answers is
// unpacked, added and compared by the interpreter's rules.
py::Owned lines_with_code_after_copies(PyObject* lines, PyObject* code_to_add, PyObject* target_line,
                                       Py_ssize_t copied) {
  py::Owned new_lines = py::new_list();
  bool found = false;
  py::Pace pace;
  py::Owned numbered = py::iterate(py::call(builtin(Builtin::enumerate), lines));
  while (py::Owned pair = py::next(numbered.get())) {
    if (pace.tick()) pace.let_interpreter_in();
    auto [i, line] = py::unpack_pair(pair.get());
    py::append(new_lines, line);
    if (found || !py::contains(line, target_line)) continue;
    // `i + copied < len(lines)`: the sum before the length, as the interpreter
    // evaluates it.
    py::Owned last_copied = py::add(i, py::integer(copied));
    if (py::lt(last_copied, length(lines))) {
      for (Py_ssize_t next = 1; next <= copied; ++next) {
        py::append(new_lines, py::item(lines, py::add(i, py::integer(next))));
      }
    }
    py::append(new_lines, code_to_add);
    found = true;
  }
  return found ? new_lines : py::Owned{};
}

// The elements to write, or an empty handle when no line holds the anchor.
py::Owned lines_with_code(PyObject* lines, PyObject* code_to_add, PyObject* target_line, Insertion insertion) {
  if (insertion == Insertion::after_line) return lines_with_code_after_line(lines, code_to_add, target_line);
  return lines_with_code_after_copies(lines, code_to_add, target_line, static_cast<Py_ssize_t>(insertion));
}

bool holds(PyObject* lines, PyObject* text) {
  py::Pace pace;
  py::Owned each = py::iterate(lines);
  while (py::Owned line = py::next(each.get())) {
    if (pace.tick()) pace.let_interpreter_in();
    if (py::contains(line, text)) return true;
  }
  return false;
}

void print(const py::Owned& message) { py::call(global(names::print), message); }

void insert(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Insertion insertion,
            PyObject* unless_holding) {
  const PageLock held(file_path);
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
  const py::HandlingGuard handling(error.get());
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
