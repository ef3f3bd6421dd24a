// The strategy module `Trio_Tempo`: what it imports, the built-ins it binds
// once, and its nine functions, each behind the boundary that adds its
// traceback entry.
#include <array>
#include <string_view>

#include "../shared/arguments.hpp"
#include "../shared/boundary.hpp"
#include "native_path.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

std::array<py::Name, 4> builtins{py::Name{"range"}, py::Name{"open"}, py::Name{"round"}, py::Name{"max"}};

constexpr py::Import imports[] = {
    {"Spin_Pilot", "Spin_Pilot"}, {"numpy", "np"},  {"time", "time"},
    {"random", "random"},         {"Zuze_Rerar", "Zuze_Rerar"}, {"os", "os"},
    {"tkinter", "tk"},            {"json", "json"}, {"tkinter", "messagebox", "messagebox"},
    {"datetime", "datetime", "datetime"},
};

std::array<py::Name, 11> strategy_parameters{
    py::Name{"casino"}, py::Name{"table"},    py::Name{"currency"}, py::Name{"base_unit"},
    py::Name{"initial_balance"}, py::Name{"goal"}, py::Name{"max_loss"}, py::Name{"number"},
    py::Name{"to_addr"}, py::Name{"version"}, py::Name{"liveStats"}};
std::array<py::Name, 4> simulator_parameters{py::Name{"base_unit"}, py::Name{"initial_balance"}, py::Name{"goal"},
                                             py::Name{"max_loss"}};
std::array<py::Name, 6> percentage_parameters{py::Name{"base_unit"}, py::Name{"initial_balance"}, py::Name{"goal"},
                                              py::Name{"max_loss"},  py::Name{"username"},        py::Name{"already_checked"}};
std::array<py::Name, 7> optimal_parameters{py::Name{"casino"}, py::Name{"table"},    py::Name{"currency"},
                                           py::Name{"initial_balance"}, py::Name{"goal"}, py::Name{"max_loss"},
                                           py::Name{"username"}};

PyObject* get_street_number_function(PyObject*, PyObject* number) {
  return py::guard("Trio_Tempo.get_street_number", [&] { return get_street_number(number); });
}

PyObject* get_numbers_from_streets_function(PyObject*, PyObject* street_list) {
  return py::guard("Trio_Tempo.get_numbers_from_streets", [&] { return get_numbers_from_streets(street_list); });
}

PyObject* fibo_function(PyObject*, PyObject* n) {
  return py::guard("Trio_Tempo.fibo", [&] { return fibo(n); });
}

PyObject* read_data_from_file_function(PyObject*, PyObject* file_path) {
  return py::guard("Trio_Tempo.read_data_from_file", [&] { return read_data_from_file(file_path); });
}

PyObject* process_data_function(PyObject*, PyObject* data) {
  return py::guard("Trio_Tempo.process_data", [&] { return process_data(data); });
}

PyObject* strategy_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard("Trio_Tempo.Trio_Tempo_Strategy", [&] {
    return strategy(py::parse_arguments("Trio_Tempo_Strategy", strategy_parameters, args, nargs, kwnames));
  });
}

PyObject* simulator_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard("Trio_Tempo.Trio_Tempo_Simulator", [&] {
    auto [base_unit, initial_balance, goal, max_loss] =
        py::parse_arguments("Trio_Tempo_Simulator", simulator_parameters, args, nargs, kwnames);
    return simulator(base_unit, initial_balance, goal, max_loss);
  });
}

PyObject* percentage_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard("Trio_Tempo.Trio_Tempo_Percentage", [&] {
    return percentage(py::parse_arguments("Trio_Tempo_Percentage", percentage_parameters, args, nargs, kwnames));
  });
}

PyObject* optimal_base_unit_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard("Trio_Tempo.Trio_Tempo_Optimal_Base_Unit", [&] {
    return optimal_base_unit(
        py::parse_arguments("Trio_Tempo_Optimal_Base_Unit", optimal_parameters, args, nargs, kwnames));
  });
}

template <class F>
PyCFunction as_method(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int run_function = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef functions[] = {
    {"get_street_number", get_street_number_function, METH_O, nullptr},
    {"get_numbers_from_streets", get_numbers_from_streets_function, METH_O, nullptr},
    {"fibo", fibo_function, METH_O, nullptr},
    {"read_data_from_file", read_data_from_file_function, METH_O, nullptr},
    {"process_data", process_data_function, METH_O, nullptr},
    {"Trio_Tempo_Strategy", as_method(strategy_function), run_function, nullptr},
    {"Trio_Tempo_Simulator", as_method(simulator_function), run_function, nullptr},
    {"Trio_Tempo_Percentage", as_method(percentage_function), run_function, nullptr},
    {"Trio_Tempo_Optimal_Base_Unit", as_method(optimal_base_unit_function), run_function, nullptr},
};

// Whether `object` is the function made from this module's entry `name`.
bool is_function(PyObject* object, std::string_view name) noexcept {
  if (!PyCFunction_Check(object)) return false;
  const PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(object)->m_ml;
  for (const PyMethodDef& entry : functions) {
    if (&entry == definition) return entry.ml_name == name;
  }
  return false;
}

constexpr py::ModuleDescription description{"Trio_Tempo", builtins, imports, functions, prepare_native_path};

}  // namespace

py::ModuleFrame frame{description};

bool is_own_simulator(PyObject* function) noexcept { return is_function(function, "Trio_Tempo_Simulator"); }

}  // namespace trio_tempo

PyMODINIT_FUNC PyInit_Trio_Tempo() { return py::initialise<trio_tempo::frame>(); }
