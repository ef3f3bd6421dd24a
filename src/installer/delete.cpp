#include "delete.hpp"

#include "text_file.hpp"

namespace add_strategy {
namespace {

// Occurrences left to right without overlap, as str.count gives them.
Py_ssize_t occurrences(PyObject* line, const py::Owned& text) {
  const Py_ssize_t count = PyUnicode_Count(line, text.get(), 0, PY_SSIZE_T_MAX);
  if (count < 0) py::throw_pending();
  return count;
}

// Markers are tried in their order; the first that occurs ends the test, so a
// marker that is not text fails only once it is tried.
bool starts_block(PyObject* line, PyObject* start_markers) {
  py::Owned markers = py::iterate(start_markers);
  while (py::Owned marker = py::next(markers.get())) {
    if (py::contains(line, marker)) return true;
  }
  return false;
}

}  // namespace

void delete_blocks(PyObject* file_path, PyObject* start_markers, const BlockDelimiters& delimiters) {
  py::Owned lines = read_lines(file_path);
  const py::Owned opening = py::text(delimiters.opening);
  const py::Owned closing = py::text(delimiters.closing);

  py::Owned new_lines = py::new_list();
  bool in_block = false;
  Py_ssize_t open_count = 0;  // may go below 0
  py::Owned each = py::iterate(lines);
  while (py::Owned line = py::next(each.get())) {
    if (starts_block(line.get(), start_markers)) {
      in_block = true;
      open_count = 0;
    }
    if (!in_block) {
      py::append(new_lines, line);
      continue;
    }
    open_count += occurrences(line.get(), opening) - occurrences(line.get(), closing);
    if (open_count <= 0) in_block = false;
  }
  rewrite(file_path, new_lines.get());
}

}  // namespace add_strategy
