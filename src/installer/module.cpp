// The installer module `Add_strategy_Trio_Tempo`: what it imports, the
// built-ins it binds once, its five functions, each behind the boundary that
// adds its traceback entry, and the run at import.
#include <array>

#include "shared/entry_point.hpp"
#include "delete.hpp"
#include "insert.hpp"
#include "installer.hpp"

namespace add_strategy {
namespace {

// The order must match the Builtin enumeration, whose values index this array: Builtin::enumerate
// is 1, so swapping the names would make the copying insertion call `open` on its lines.
std::array<py::Name, 2> builtins{py::Name{"open"}, py::Name{"enumerate"}};

constexpr py::Import imports[] = {{"os", "os"}, {"sys", "sys"}};

std::array<py::Name, 3> insertion_parameters{py::Name{"file_path"}, py::Name{"code_to_add"}, py::Name{"target_line"}};
std::array<py::Name, 2> deletion_parameters{py::Name{"file_path"}, py::Name{"start_markers"}};

template <Insertion insertion>
py::Owned insert_code(PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
  // Without `unless_holding`, a repeated call inserts the snippet again; only install() passes a
  // text that prevents this.
  add_code(file_path, code_to_add, target_line, insertion);
  // None also follows a missing anchor or an ordinary error, which add_code has only printed.
  return py::none();
}

template <const BlockDelimiters& delimiters>
py::Owned delete_code(PyObject* file_path, PyObject* start_markers) {
  delete_blocks(file_path, start_markers, delimiters);
  return py::none();
}

constexpr py::Parameters after_line{"add_code_after_line", &insertion_parameters, insert_code<Insertion::after_line>};
// Copies one line: with lines A, B, C and anchor A, the result is A, B, snippet, B, C.
constexpr py::Parameters after_two_lines{"add_code_after_two_lines", &insertion_parameters,
                                         insert_code<Insertion::after_two_lines>};
constexpr py::Parameters after_three_lines{"add_code_after_three_lines", &insertion_parameters,
                                           insert_code<Insertion::after_three_lines>};
constexpr py::Parameters from_html{"delete_blocks_from_html_file", &deletion_parameters, delete_code<html_blocks>};
constexpr py::Parameters from_js{"delete_blocks_from_js_file", &deletion_parameters, delete_code<js_blocks>};

PyMethodDef functions[] = {
    py::entry<frame, after_line>(), py::entry<frame, after_two_lines>(), py::entry<frame, after_three_lines>(),
    py::entry<frame, from_html>(),  py::entry<frame, from_js>(),
};

constexpr py::ModuleDescription description{"Add_strategy_Trio_Tempo", builtins, imports, functions, install};

}  // namespace

// The entries above use this object through its extern declaration in installer.hpp, as do the
// lookups in insert.cpp and install.cpp.
py::ModuleFrame frame{description};

}  // namespace add_strategy

// The import system finds this function by name: PyInit_ followed by the module's name, so both
// must change together.
PyMODINIT_FUNC PyInit_Add_strategy_Trio_Tempo() { return py::initialise<add_strategy::frame>(); }
