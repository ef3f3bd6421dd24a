// Inserting a snippet into a text file after the first line holding an anchor.
#pragma once

#include "shared/py.hpp"

namespace add_strategy {

// What stands between the anchor line and the snippet: after_line lets the
// snippet continue the anchor line itself; the others first copy the next
// line or the next three lines, which then also stay in their old place
// behind the snippet. The value is the number of lines copied.
enum class Insertion : Py_ssize_t { after_line = 0, after_two_lines = 1, after_three_lines = 3 };

// Inserts `code_to_add` and reports, on standard output, a missing anchor and
// every ordinary error instead of raising it. With `unless_holding`, a file
// that already holds that text anywhere is left alone, silently.
void add_code(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Insertion insertion,
              PyObject* unless_holding = nullptr);

}  // namespace add_strategy
