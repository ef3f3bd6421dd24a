// Dropping blocks of lines that start at a marker line and end where the tags
// or braces opened from that line on are closed again.
#pragma once

#include "shared/py.hpp"

namespace add_strategy {

// The strings a block counts: "<div" and "</div>" in markup, braces in script.
struct BlockDelimiters {
  const char* opening;
  const char* closing;
};

inline constexpr BlockDelimiters html_blocks{"<div", "</div>"};
inline constexpr BlockDelimiters js_blocks{"{", "}"};

// Rewrites the file without its blocks, also when none was found. Nothing is
// caught or printed.
void delete_blocks(PyObject* file_path, PyObject* start_markers, const BlockDelimiters& delimiters);

}  // namespace add_strategy
