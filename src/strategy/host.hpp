// Every operation of the host's modules, called through one place.
//
// `Spin_Pilot` and `Zuze_Rerar` are looked up in the module namespace at each
// call, so a rebinding by the host takes effect at the next operation. The
// arguments go in the host's order; answers are handed back unchecked, or
// dropped where nothing relies on them.
#pragma once

#include <concepts>
#include <type_traits>

#include "strategy.hpp"

namespace trio_tempo::host {

namespace operations {
inline py::Name max_bets{"max_bets"};
inline py::Name is_light{"is_light"};
inline py::Name mute{"mute"};
inline py::Name speak_message{"speak_message"};
inline py::Name can_I_bet{"can_I_bet"};
inline py::Name bet_time_closed{"bet_time_closed"};
inline py::Name result_check{"result_check"};
inline py::Name find_best_combination{"find_best_combination"};
inline py::Name click_at_base_unit{"click_at_base_unit"};
inline py::Name click_on_triple{"click_on_triple"};
inline py::Name click_at_repeat{"click_at_repeat"};
inline py::Name click_at_double{"click_at_double"};
inline py::Name optimize_bet_placement{"optimize_bet_placement"};
inline py::Name format_time{"format_time"};
inline py::Name save_balance{"save_balance"};
inline py::Name save_data{"save_data"};
inline py::Name send_email{"send_email"};
inline py::Name get_base_units{"get_base_units"};
inline py::Name LiveGraph{"LiveGraph"};
inline py::Name update_graph{"update_graph"};
inline py::Name keep_alive{"keep_alive"};
inline py::Name run{"run"};
inline py::Name from_addr{"from_addr"};
}  // namespace operations

template <class... A>
py::Owned spin_pilot(py::Name& operation, const A&... args) {
  return py::call_method(global(names::Spin_Pilot), operation, args...);
}

// `object.operation(..., argument())` for an argument that takes calls of its
// own (a rounding, a subtraction): the interpreter looks the operation up
// before it works the argument out, so the argument comes as the work to do.
template <class Argument>
concept Deferred = std::invocable<Argument&> && std::same_as<std::invoke_result_t<Argument&>, py::Owned>;

// The table: `casino` and `table` as the host passed them.
struct Table {
  PyObject* casino;
  PyObject* table;
};

inline py::Owned max_bets(Table t) { return spin_pilot(operations::max_bets, t.casino, t.table); }
inline py::Owned is_light(Table t) { return spin_pilot(operations::is_light, t.casino, t.table); }
inline void mute(Table t) { spin_pilot(operations::mute, t.casino, t.table); }
inline void speak_message() { spin_pilot(operations::speak_message); }
inline py::Owned can_I_bet(Table t) { return spin_pilot(operations::can_I_bet, t.casino, t.table); }
inline py::Owned bet_time_closed(Table t) { return spin_pilot(operations::bet_time_closed, t.casino, t.table); }
inline py::Owned result_check(Table t, PyObject* position) {
  return spin_pilot(operations::result_check, t.casino, t.table, position);
}
template <Deferred Amount>
py::Owned find_best_combination(Table t, PyObject* currency, Amount&& amount, PyObject* version) {
  py::Owned operation = py::attr(global(names::Spin_Pilot), operations::find_best_combination);
  py::Owned value = amount();
  return py::call(operation, t.casino, t.table, currency, value, version);
}
inline void click_at_base_unit(Table t, PyObject* currency, PyObject* chip, PyObject* balance,
                               PyObject* initial_balance, PyObject* version) {
  spin_pilot(operations::click_at_base_unit, t.casino, t.table, currency, chip, balance, initial_balance, version);
}
inline void click_on_triple(Table t, PyObject* street) {
  spin_pilot(operations::click_on_triple, t.casino, t.table, street);
}
inline void click_at_repeat(Table t, PyObject* initial_balance, PyObject* version) {
  spin_pilot(operations::click_at_repeat, t.casino, t.table, initial_balance, version);
}
inline void click_at_double(Table t, PyObject* initial_balance, PyObject* version) {
  spin_pilot(operations::click_at_double, t.casino, t.table, initial_balance, version);
}
template <Deferred Stake>
py::Owned optimize_bet_placement(Table t, PyObject* currency, PyObject* streets, Stake&& stake, PyObject* version) {
  py::Owned operation = py::attr(global(names::Spin_Pilot), operations::optimize_bet_placement);
  py::Owned value = stake();
  return py::call(operation, t.casino, t.table, currency, streets, value, version);
}
template <Deferred Seconds>
py::Owned format_time(Seconds&& seconds) {
  py::Owned operation = py::attr(global(names::Spin_Pilot), operations::format_time);
  py::Owned value = seconds();
  return py::call(operation, value);
}
inline void save_balance(PyObject* series) { spin_pilot(operations::save_balance, series); }
inline void save_data(PyObject* record) { spin_pilot(operations::save_data, record); }
inline py::Owned get_base_units(Table t, PyObject* currency) {
  return spin_pilot(operations::get_base_units, t.casino, t.table, currency);
}

// Spin_Pilot.send_email(casino, table, to_addr, outcome, currency, base_unit,
// initial_balance, balance, goal, duration, "Trio Tempo", from_addr=sender).
struct Email {
  PyObject* to_addr;
  PyObject* outcome;
  PyObject* currency;
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* balance;
  PyObject* goal;
  PyObject* duration;
  PyObject* strategy_name;
  PyObject* from_addr;
};
void send_email(Table t, const Email& email);

// The chart window of `Zuze_Rerar`.
py::Owned live_graph(PyObject* title, PyObject* name, PyObject* icon, PyObject* initial_balance);
template <Deferred Stake>
void update_graph(PyObject* chart, PyObject* name, PyObject* xs, PyObject* ys, Stake&& stake) {
  py::Owned operation = py::attr(chart, operations::update_graph);
  py::Owned value = stake();
  py::call(operation, name, xs, ys, value);
}
inline void keep_alive(PyObject* chart) { py::call_method(chart, operations::keep_alive); }
inline void run(PyObject* chart) { py::call_method(chart, operations::run); }

}  // namespace trio_tempo::host
