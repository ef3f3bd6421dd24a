/*
 * Builds the Python objects that hand the solver's results and its constant tables back to the
 * caller. Small converters make one number, row or list each, the container templates apply them
 * across a C++ range, and the public functions put the pieces together into tuples whose meaning
 * lies in the order of their slots. Ownership is the thread through it all: some CPython calls
 * take over a reference and others add their own, which decides where `release` is needed.
 * `add_constants` publishes tables whose positions are the very numbers the argument readers
 * accept.
 */
#include "python_results.hpp"

#include <iterator>

#include "strategy/ladder.hpp"

namespace trio_tempo::odds {
namespace {

// `convert` must return an owned reference for each value. PyTuple_SET_ITEM takes that reference
// over without counting it, hence the `release`; without it the object would be freed while the
// tuple still pointed to it.
template <class Values, class Convert>
py::Owned tuple_of(const Values& values, Convert convert) {
  py::Owned tuple = py::require(PyTuple_New(static_cast<Py_ssize_t>(std::size(values))));
  Py_ssize_t i = 0;
  for (const auto& value : values) PyTuple_SET_ITEM(tuple.get(), i++, convert(value).release());
  return tuple;
}

// The same ownership rule as in `tuple_of`: PyList_SET_ITEM takes over the released reference, and
// the list is created at its full length so that each slot is filled exactly once.
template <class Values, class Convert>
py::Owned list_of(const Values& values, Convert convert) {
  py::Owned list = py::require(PyList_New(static_cast<Py_ssize_t>(std::size(values))));
  Py_ssize_t i = 0;
  for (const auto& value : values) PyList_SET_ITEM(list.get(), i++, convert(value).release());
  return list;
}

// [(cents, probability)]
py::Owned distribution(const std::vector<std::pair<std::int64_t, double>>& values) {
  return list_of(values,
                 [](const auto& value) { return py::tuple(py::integer(value.first), py::floating(value.second)); });
}

py::Owned floats(const std::vector<double>& values) { return list_of(values, py::floating); }

// The fan: one list of balances in cents per quantile.
py::Owned fan_lists(const std::vector<std::array<std::int64_t, 5>>& fan) {
  // Turns the table on its side: `fan` is indexed by spin and then quantile, the result by
  // quantile and then spin. A fan of 3 rows gives five lists of 3 balances, and an empty fan gives
  // five empty lists.
  py::Owned lines = py::require(PyTuple_New(static_cast<Py_ssize_t>(fan_quantiles.size())));
  for (std::size_t q = 0; q < fan_quantiles.size(); ++q)
    PyTuple_SET_ITEM(lines.get(), static_cast<Py_ssize_t>(q),
                     list_of(fan, [q](const auto& balances) { return py::integer(balances[q]); }).release());
  return lines;
}

// A dict of the fields `set` is given, in their order.
class Fields {
 public:
  Fields() : dict_(py::require(PyDict_New())) {}
  // PyDict_SetItemString adds a reference of its own, unlike the SET_ITEM macros, so `value` is
  // only borrowed and nothing is released.
  void set(const char* name, const py::Owned& value) {
    py::require_status(PyDict_SetItemString(dict_.get(), name, value.get()));
  }
  // Moves the dict out, so it must be the last call on the object.
  py::Owned done() { return std::move(dict_); }

 private:
  py::Owned dict_;
};

// One row of the classic systems' table, as the rule registry reads it.
py::Owned system_row(const System& system) {
  Fields fields;
  fields.set("name", py::text(system.name));
  fields.set("label", py::text(system.label));
  fields.set("bet", py::text(system.bet.name));
  fields.set("covered_numbers", py::integer(system.bet.covered_numbers));
  fields.set("hit_return", py::integer(system.bet.hit_return));
  fields.set("rules", py::text(system.rules));
  return fields.done();
}

// One row of the progressions' table, as Python reads it.
py::Owned progression_row(const ladder::Progression& row) {
  Fields fields;
  fields.set("name", py::text(row.name));
  // Each two-way choice in this row names one enumerator and gives the other text to anything
  // else; a new enumerator needs a branch of its own here, or it would be reported under the wrong
  // name.
  fields.set("stake_rule", py::text(row.stake_rule == ladder::StakeRule::multiply ? "multiply" : "fibonacci"));
  fields.set("six_street_units", py::integer(row.six_street_units));
  fields.set("factor", py::integer(row.factor));
  fields.set("start", py::integer(row.start));
  fields.set("units", py::integer(row.units));
  fields.set("after_hit", py::text(row.after_hit == ladder::AfterHit::restart ? "restart" : "step_back"));
  fields.set("sixth_street_once", py::boolean(row.sixth_street_once));
  fields.set("placement",
             py::text(row.placement == ladder::Placement::repeat_and_double ? "repeat_and_double" : "host_plan"));
  return fields.done();
}

// The stake ladder, for the command's own copy of the live run's
// progression: {name: int}, "stage_units" indexed by level (0 unused) and
// "progressions", the rows of the progressions' table in its order.
py::Owned ladder_numbers() {
  Fields numbers;
  numbers.set("stage_units", tuple_of(ladder::stage_units, py::integer));
  numbers.set("progressions", tuple_of(ladder::progressions, progression_row));
  numbers.set("last_street_stage", py::integer(ladder::last_street_stage));
  numbers.set("six_street_stage", py::integer(ladder::six_street_stage));
  numbers.set("six_street_share", py::integer(ladder::six_street_share));
  numbers.set("street_return", py::integer(ladder::street_return));
  return numbers.done();
}

// None for the simulated run, then the live run's progressions: the order of
// the rule numbers (`rules_by_number`).
py::Owned progression_names() {
  // Slot 0 is None and progression i goes to slot i + 1, so `rule_set_count` must be exactly one
  // more than the number of progressions. PyTuple_SET_ITEM checks no bounds: a smaller count would
  // write past the end, a larger one would leave an empty slot.
  py::Owned names = py::require(PyTuple_New(static_cast<Py_ssize_t>(rule_set_count)));
  // The tuple takes over a reference, so None needs a new one of its own.
  PyTuple_SET_ITEM(names.get(), 0, Py_NewRef(Py_None));
  for (std::size_t i = 0; i < ladder::progressions.size(); ++i)
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i + 1), py::text(ladder::progressions[i].name).release());
  return names;
}

// PyModule_AddObjectRef leaves the caller's reference alone, so `value` still drops its own
// afterwards.
void add(PyObject* module, const char* name, const py::Owned& value) {
  py::require_status(PyModule_AddObjectRef(module, name, value.get()));
}

}  // namespace

// Callers read the slots by position: the three ways of ending first, then the three expectations.
py::Owned odds_tuple(const Odds& odds) {
  return py::tuple(py::floating(odds.goal), py::floating(odds.loss_limit), py::floating(odds.street_limit),
                   py::floating(odds.expected_spins), py::floating(odds.expected_staked),
                   py::floating(odds.expected_net));
}

py::Owned profile_tuple(const Profile& profile) {
  return py::tuple(odds_tuple(profile.odds), distribution(profile.final_balance), floats(profile.survival),
                   fan_lists(profile.fan), distribution(profile.max_stake), py::floating(profile.truncated));
}

// Only three slots: the fan and the largest stake aren't worked out for a summary, and `truncated`
// isn't passed on.
py::Owned summary_tuple(const Profile& summary) {
  return py::tuple(odds_tuple(summary.odds), distribution(summary.final_balance), floats(summary.survival));
}

// Laid out like `odds_tuple`, but the third slot is the table limit instead of the street limit,
// and a seventh holds the number of states.
py::Owned system_odds_tuple(const SystemOdds& odds) {
  return py::tuple(py::floating(odds.goal), py::floating(odds.loss_limit), py::floating(odds.table_limit),
                   py::floating(odds.expected_spins), py::floating(odds.expected_staked),
                   py::floating(odds.expected_net), py::integer(static_cast<long long>(odds.states)));
}

// `profile.odds` is not read here; a system's odds have their own type and go through
// `system_odds_tuple`.
py::Owned system_profile_tuple(const Profile& profile) {
  return py::tuple(distribution(profile.final_balance), floats(profile.survival), fan_lists(profile.fan),
                   distribution(profile.max_stake), py::floating(profile.truncated));
}

// Both following states are given as plain tuples of numbers, the form `system_state` reads, so a
// caller can pass one back in as the next state.
py::Owned system_move_tuple(const SystemMove& move) {
  return py::tuple(py::integer(move.units), tuple_of(move.after_hit.numbers, py::integer),
                   tuple_of(move.after_miss.numbers, py::integer));
}

py::Owned ceiling_tuple(const Ceiling& ceiling) {
  return py::tuple(py::floating(ceiling.probability), py::floating(ceiling.bold_play),
                   py::integer(ceiling.improvements), py::integer(static_cast<long long>(ceiling.balances)));
}

py::Owned statistics_tuple(const SolveStatistics& statistics) {
  return py::tuple(py::integer(static_cast<long long>(statistics.cycles_played)),
                   py::integer(static_cast<long long>(statistics.cycles_solved)),
                   py::integer(static_cast<long long>(statistics.largest_cycle)));
}

// Positions matter in these tables. An index into PROGRESSIONS is the rule number `rules_of`
// takes, an index into SYSTEMS is what `system_at` takes, and FAN_QUANTILES is in the order of the
// lists from `fan_lists`. Reordering a table therefore changes what the caller's numbers mean.
void add_constants(PyObject* module) {
  add(module, "AMOUNT_BOUND", py::integer(simulator_argument_bound_int));
  add(module, "PROGRESSIONS", progression_names());
  add(module, "LADDER", ladder_numbers());
  add(module, "SYSTEMS", tuple_of(systems, system_row));
  add(module, "DEFAULT_MEMORY_LIMIT", py::require(PyLong_FromSize_t(default_memory_limit)));
  add(module, "FAN_QUANTILES", tuple_of(fan_quantiles, py::floating));
  add(module, "LABOUCHERE_LINE", tuple_of(labouchere_line, py::integer));
}

}  // namespace trio_tempo::odds
