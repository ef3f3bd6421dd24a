#include "delete.hpp"

#include "shared/pace.hpp"
#include "temporary_files.hpp"
#include "text_file.hpp"

namespace add_strategy {
namespace {

py::Name count{"count"};

// `line.count(text)`: occurrences left to right without overlap, asked of the
// line itself, so a line that is not text answers or fails as in Python.
py::Owned occurrences(PyObject* line, const py::Owned& text) { return py::call_method(line, count, text); }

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
  const PageLock held(file_path);
  py::Owned lines = read_lines(file_path);
  const py::Owned opening = py::text(delimiters.opening);
  const py::Owned closing = py::text(delimiters.closing);

  py::Owned new_lines = py::new_list();
  bool in_block = false;
  const py::Owned zero = py::integer(0);
  py::Owned open_count = zero;  // may go below 0
  py::Pace pace;
  py::Owned each = py::iterate(lines);
  while (py::Owned line = py::next(each.get())) {
    if (pace.tick()) pace.let_interpreter_in();
    if (starts_block(line.get(), start_markers)) {
      in_block = true;
      open_count = zero;
    }
    if (!in_block) {
      py::append(new_lines, line);
      continue;
    }
    // `count += line.count(opening)` and `count -= ...`: in place.
    open_count = py::iadd(open_count, occurrences(line.get(), opening));
    open_count = py::isub(open_count, occurrences(line.get(), closing));
    if (py::le(open_count, zero)) in_block = false;
  }
  rewrite(file_path, new_lines.get());
}

}  // namespace add_strategy
