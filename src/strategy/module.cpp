// The strategy module `Trio_Tempo`: what it imports, the built-ins it binds
// once, and its nine functions, each behind the boundary that adds its
// traceback entry.
#include <array>
#include <string_view>

#include "native_path.hpp"
#include "shared/entry_point.hpp"
#include "strategy.hpp"

namespace trio_tempo {
namespace {

// Not constexpr, unlike the tables of imports and entries: a Name makes its interned string once,
// at run time, and keeps it for later look-ups.
std::array<py::Name, 4> builtins{py::Name{"range"}, py::Name{"open"}, py::Name{"round"}, py::Name{"max"}};

// Two fields give a module and the name it is bound to, so numpy becomes np; three give a module,
// an attribute of it and the bound name. The row for random matters beyond the import:
// native_path.cpp looks that name up in this module's dictionary, and without it no draw can take
// the native path.
constexpr py::Import imports[] = {
    {"Spin_Pilot", "Spin_Pilot"},
    {"numpy", "np"},
    {"time", "time"},
    {"random", "random"},
    {"Zuze_Rerar", "Zuze_Rerar"},
    {"os", "os"},
    {"tkinter", "tk"},
    {"json", "json"},
    {"tkinter", "messagebox", "messagebox"},
    {"datetime", "datetime", "datetime"},
};

std::array<py::Name, 11> strategy_parameters{py::Name{"casino"},    py::Name{"table"},           py::Name{"currency"},
                                             py::Name{"base_unit"}, py::Name{"initial_balance"}, py::Name{"goal"},
                                             py::Name{"max_loss"},  py::Name{"number"},          py::Name{"to_addr"},
                                             py::Name{"version"},   py::Name{"liveStats"}};
std::array<py::Name, 4> simulator_parameters{py::Name{"base_unit"}, py::Name{"initial_balance"}, py::Name{"goal"},
                                             py::Name{"max_loss"}};
std::array<py::Name, 6> percentage_parameters{py::Name{"base_unit"}, py::Name{"initial_balance"},
                                              py::Name{"goal"},      py::Name{"max_loss"},
                                              py::Name{"username"},  py::Name{"already_checked"}};
std::array<py::Name, 7> optimal_parameters{py::Name{"casino"},          py::Name{"table"}, py::Name{"currency"},
                                           py::Name{"initial_balance"}, py::Name{"goal"},  py::Name{"max_loss"},
                                           py::Name{"username"}};

// A PyMethodDef holds a bare function pointer with no room for data, so each entry reaches its
// wrapper as a template argument and has to be a compile-time constant.
constexpr py::OneArgument get_street_number_entry{"get_street_number", get_street_number};
constexpr py::OneArgument get_numbers_from_streets_entry{"get_numbers_from_streets", get_numbers_from_streets};
constexpr py::OneArgument fibo_entry{"fibo", fibo};
constexpr py::OneArgument read_data_from_file_entry{"read_data_from_file", read_data_from_file};
constexpr py::OneArgument process_data_entry{"process_data", process_data};
constexpr py::Parameters strategy_entry{"Trio_Tempo_Strategy", &strategy_parameters, strategy};
constexpr py::Parameters simulator_entry{"Trio_Tempo_Simulator", &simulator_parameters, simulator};
constexpr py::Parameters percentage_entry{"Trio_Tempo_Percentage", &percentage_parameters, percentage};
constexpr py::Parameters optimal_base_unit_entry{"Trio_Tempo_Optimal_Base_Unit", &optimal_parameters,
                                                 optimal_base_unit};

// Each function object points back to its row here, so the rows have to outlive the functions and
// keep their addresses; is_function relies on both.
PyMethodDef functions[] = {
    py::entry<frame, get_street_number_entry>(),
    py::entry<frame, get_numbers_from_streets_entry>(),
    py::entry<frame, fibo_entry>(),
    py::entry<frame, read_data_from_file_entry>(),
    py::entry<frame, process_data_entry>(),
    py::entry<frame, strategy_entry>(),
    py::entry<frame, simulator_entry>(),
    py::entry<frame, percentage_entry>(),
    py::entry<frame, optimal_base_unit_entry>(),
};

// Whether `object` is the function made from this module's entry `name`.
bool is_function(PyObject* object, std::string_view name) noexcept {
  if (!PyCFunction_Check(object)) return false;
  const PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(object)->m_ml;
  // The row is matched by address, so a built-in of another module fails even under the same name.
  // The name then picks among this module's rows: fibo asked about as Trio_Tempo_Simulator finds
  // its row and gives false.
  for (const PyMethodDef& entry : functions) {
    if (&entry == definition) return entry.ml_name == name;
  }
  return false;
}

// The hook prepare_native_path finds random only once the imports are bound; before that it does
// nothing, and the first proof reads the standard code instead.
constexpr py::ModuleDescription description{"Trio_Tempo", builtins, imports, functions, prepare_native_path};

}  // namespace

// Outside the unnamed namespace because native_path.cpp reaches the module's dictionary through
// it.
py::ModuleFrame frame{description};

// False for a Python function put in the simulator's place, whatever its name.
bool is_own_simulator(PyObject* function) noexcept { return is_function(function, simulator_entry.name); }

}  // namespace trio_tempo

// The import system looks for PyInit_ followed by the module's name, so the two must change
// together.
PyMODINIT_FUNC PyInit_Trio_Tempo() { return py::initialise<trio_tempo::frame>(); }
