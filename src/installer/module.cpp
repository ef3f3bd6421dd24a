// The installer module `Add_strategy_Trio_Tempo`: what it imports, the
// built-ins it binds once, its five functions, each behind the boundary that
// adds its traceback entry, and the run at import.
#include <array>

#include "shared/arguments.hpp"
#include "shared/boundary.hpp"
#include "delete.hpp"
#include "insert.hpp"
#include "installer.hpp"

namespace add_strategy {
namespace {

std::array<py::Name, 2> builtins{py::Name{"open"}, py::Name{"enumerate"}};

constexpr py::Import imports[] = {{"os", "os"}, {"sys", "sys"}};

std::array<py::Name, 3> insertion_parameters{py::Name{"file_path"}, py::Name{"code_to_add"},
                                             py::Name{"target_line"}};
std::array<py::Name, 2> deletion_parameters{py::Name{"file_path"}, py::Name{"start_markers"}};

struct InsertionFunction {
  const char* name;
  const char* qualified_name;
  Insertion insertion;
};

struct DeletionFunction {
  const char* name;
  const char* qualified_name;
  const BlockDelimiters& delimiters;
};

constexpr InsertionFunction after_line{"add_code_after_line", "Add_strategy_Trio_Tempo.add_code_after_line",
                                       Insertion::after_line};
constexpr InsertionFunction after_two_lines{"add_code_after_two_lines",
                                            "Add_strategy_Trio_Tempo.add_code_after_two_lines",
                                            Insertion::after_two_lines};
constexpr InsertionFunction after_three_lines{"add_code_after_three_lines",
                                              "Add_strategy_Trio_Tempo.add_code_after_three_lines",
                                              Insertion::after_three_lines};
constexpr DeletionFunction from_html{"delete_blocks_from_html_file",
                                     "Add_strategy_Trio_Tempo.delete_blocks_from_html_file", html_blocks};
constexpr DeletionFunction from_js{"delete_blocks_from_js_file",
                                   "Add_strategy_Trio_Tempo.delete_blocks_from_js_file", js_blocks};

template <const InsertionFunction& function>
PyObject* insertion_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard(function.qualified_name, [&] {
    auto [file_path, code_to_add, target_line] =
        py::parse_arguments(function.name, insertion_parameters, args, nargs, kwnames);
    add_code(file_path, code_to_add, target_line, function.insertion);
    return py::none();
  });
}

template <const DeletionFunction& function>
PyObject* deletion_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard(function.qualified_name, [&] {
    auto [file_path, start_markers] = py::parse_arguments(function.name, deletion_parameters, args, nargs, kwnames);
    delete_blocks(file_path, start_markers, function.delimiters);
    return py::none();
  });
}

template <class F>
PyCFunction as_method(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int every_argument_required = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {after_line.name, as_method(insertion_function<after_line>), every_argument_required, nullptr},
    {after_two_lines.name, as_method(insertion_function<after_two_lines>), every_argument_required, nullptr},
    {after_three_lines.name, as_method(insertion_function<after_three_lines>), every_argument_required, nullptr},
    {from_html.name, as_method(deletion_function<from_html>), every_argument_required, nullptr},
    {from_js.name, as_method(deletion_function<from_js>), every_argument_required, nullptr},
};

constexpr py::ModuleDescription description{"Add_strategy_Trio_Tempo", builtins, imports, functions, install};

}  // namespace

py::ModuleFrame frame{description};

}  // namespace add_strategy

PyMODINIT_FUNC PyInit_Add_strategy_Trio_Tempo() { return py::initialise<add_strategy::frame>(); }
