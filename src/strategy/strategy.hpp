// What the strategy module's functions share: its frame, the names they look
// up in its namespace, and the built-ins bound once at execution.
#pragma once

#include "shared/module_frame.hpp"
#include "shared/py.hpp"

namespace trio_tempo {

extern py::ModuleFrame frame;

// Places of the built-ins in the module description.
enum class Builtin : std::size_t { range, open, round, max };

inline PyObject* builtin(Builtin which) noexcept { return frame.builtin(static_cast<std::size_t>(which)); }

// A namespace name, looked up at the moment of use.
inline py::Owned global(py::Name& name) { return frame.lookup(name); }

// round(x, 2) through the bound built-in.
inline py::Owned round2(PyObject* x) { return py::call(builtin(Builtin::round), x, py::integer(2)); }
inline py::Owned round2(const py::Owned& x) { return round2(x.get()); }

// initial_balance - max_loss + round(bet_amount, 2): the least balance that may
// still play the stake. The subtraction comes first, as in the interpreter;
// C++ leaves the order of a call's arguments open, so it is fixed here.
inline py::Owned least_balance_to_play(const py::Owned& initial_balance, const py::Owned& max_loss,
                                       const py::Owned& bet_amount) {
  py::Owned loss_floor = py::sub(initial_balance, max_loss);
  py::Owned stake = round2(bet_amount);
  return py::add(loss_floor, stake);
}

namespace names {
inline py::Name Spin_Pilot{"Spin_Pilot"};
inline py::Name Zuze_Rerar{"Zuze_Rerar"};
inline py::Name time{"time"};
inline py::Name random{"random"};
inline py::Name os{"os"};
inline py::Name tk{"tk"};
inline py::Name json{"json"};
inline py::Name messagebox{"messagebox"};
inline py::Name datetime{"datetime"};
inline py::Name get_street_number{"get_street_number"};
inline py::Name get_numbers_from_streets{"get_numbers_from_streets"};
inline py::Name fibo{"fibo"};
inline py::Name read_data_from_file{"read_data_from_file"};
inline py::Name process_data{"process_data"};
inline py::Name Trio_Tempo_Simulator{"Trio_Tempo_Simulator"};
inline py::Name Trio_Tempo_Percentage{"Trio_Tempo_Percentage"};
inline py::Name print{"print"};
}  // namespace names

// print(line), the `print` of the namespace (the built-in unless rebound).
inline void print_line(const char* line) { py::call(global(names::print), py::text(line)); }

// A base unit whose rounded stake is not above 0.00 (0.00 or below, or NaN)
// moves no balance, so a run on it would never end: refused with a ValueError
// naming `base_unit`.
bool is_motionless(const py::Owned& rounded_base_unit);
void refuse_motionless_base_unit(const py::Owned& rounded_base_unit, PyObject* base_unit);

// Whether a namespace value is still this module's own function.
bool is_own_simulator(PyObject* function) noexcept;

// The module's functions, behind the boundary of module.cpp.
py::Owned get_street_number(PyObject* number);
py::Owned get_numbers_from_streets(PyObject* street_list);
py::Owned fibo(PyObject* n);
py::Owned read_data_from_file(PyObject* file_path);
py::Owned process_data(PyObject* data);
py::Owned strategy(std::span<PyObject* const, 11> arguments);
py::Owned simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
py::Owned percentage(std::span<PyObject* const, 6> arguments);
py::Owned optimal_base_unit(std::span<PyObject* const, 7> arguments);

}  // namespace trio_tempo
