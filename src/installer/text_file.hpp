// The host's text files as the interpreter's `open` reads and writes them:
// default encoding, universal newlines in, platform line ends out.
#pragma once

#include "shared/py.hpp"

namespace add_strategy {

// open(file_path, "r").readlines(), the file closed also when reading fails.
py::Owned read_lines(PyObject* file_path);

// Replaces the file's content by the elements written one after another.
//
// The content goes to a new file beside the old one, which then takes the
// old one's place and permission bits in one step: a crash or a full disk
// leaves either the old page or the new one, never half of one. On failure
// the old file stays as it was and the new one is removed.
void rewrite(PyObject* file_path, PyObject* elements);

}  // namespace add_strategy
