// `tabletop._odds`: the exact odds of a run, for the companion package.
//
// solve(base_unit, initial_balance, goal, max_loss, rules, street_limit
//       [, time_limit, memory_limit, progress])
//     -> (goal, loss_limit, street_limit, expected_spins, expected_staked, expected_net)
// profile(same arguments)
//     -> (odds as solve gives them, final balances [(cents, p)], survival [p],
//         fan (5 lists of balance cents, one per quantile), max stakes [(cents, p)], truncated)
// reference(same arguments) -> the odds, every sum term by term in
//     compensated pairs (slow; for the tests)
// summary(same arguments)
//     -> (odds, final balances, survival until fewer than half the runs are still going)
// last_solve_statistics() -> (cycles played, cycles solved, states of the largest cycle)
// solve_system(system, base_unit, initial_balance, goal, max_loss, table_limit, line
//              [, time_limit, memory_limit, progress])
//     -> (goal, loss_limit, table_limit, expected_spins, expected_staked, expected_net, states)
//     `system` is the place of the system in SYSTEMS, `line` a tuple of
//     whole units (the Labouchere's line).
// ceiling(initial_balance, goal, max_loss, table_limit, even_chances_only
//         [, time_limit, memory_limit, progress])
//     -> (probability, bold play's probability, improvements, balances)
// system_move(system, line, state) -> (units, state after a hit, state after a miss)
//     one step of a system's progression; `state` is a tuple of ints, None
//     for the start.
// `rules` is the place in PROGRESSIONS of the progression played (None for the
// simulated run, then the live run's progressions); the amounts are floats
// equal to the run's arguments, of magnitude at most AMOUNT_BOUND.
// `time_limit` is in seconds (inf for none), `memory_limit` in bytes (None
// for the default), `progress` None or a callable taking the share of the
// work done. tabletop.odds is the interface to use.
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ceiling.hpp"
#include "profile.hpp"
#include "shared/boundary.hpp"
#include "shared/py.hpp"
#include "solver.hpp"
#include "systems.hpp"
#include "strategy/ladder.hpp"

namespace {

using trio_tempo::odds::Rules;
using trio_tempo::odds::Settings;
using trio_tempo::odds::Work;

double amount(PyObject* value) {
  const double x = PyFloat_AsDouble(value);
  if (x == -1.0 && PyErr_Occurred()) py::throw_pending();
  return x;
}

[[noreturn]] void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  py::throw_pending();
}

Rules rules_of(PyObject* value) {
  const long rules = PyLong_AsLong(value);
  if (rules == -1 && PyErr_Occurred()) py::throw_pending();
  if (rules < 0 || rules >= static_cast<long>(trio_tempo::odds::rule_set_count)) {
    PyErr_Format(PyExc_ValueError, "unknown rules %ld", rules);
    py::throw_pending();
  }
  return trio_tempo::odds::rules_by_number(static_cast<std::size_t>(rules));
}

// What the caller allows a solve besides its settings.
struct Allowance {
  double time_limit = HUGE_VAL;  // seconds
  std::size_t memory_limit = trio_tempo::odds::default_memory_limit;
  PyObject* progress = nullptr;  // borrowed from the arguments
};

// The arguments after a solve's settings: time limit, memory limit, progress.
Allowance allowance_of(PyObject* const* args, Py_ssize_t nargs) {
  Allowance allowance;
  if (nargs > 0) {
    allowance.time_limit = amount(args[0]);
    if (!(allowance.time_limit >= 0)) raise(PyExc_ValueError, "the time limit must be a number of seconds, at least 0");
  }
  if (nargs > 1 && args[1] != Py_None) {
    allowance.memory_limit = PyLong_AsSize_t(args[1]);
    if (allowance.memory_limit == static_cast<std::size_t>(-1) && PyErr_Occurred()) py::throw_pending();
  }
  if (nargs > 2 && args[2] != Py_None) {
    if (!PyCallable_Check(args[2])) raise(PyExc_TypeError, "progress must be callable or None");
    allowance.progress = args[2];
  }
  return allowance;
}

// Thrown out of the solve when a signal handler or the progress callback
// raised; its error is pending.
struct Interrupted {};

struct TimeLimitReached {
  double done;
};

// How often a long solve takes the interpreter's lock back to honour
// signals, and how often it reports its progress.
constexpr auto signal_interval = std::chrono::milliseconds(10);
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::string percent(double fraction) {
  return std::to_string(static_cast<int>(std::floor(100 * std::fmin(std::fmax(fraction, 0.0), 1.0))));
}

// Runs `body(work)` without the interpreter's lock; the lock is taken back
// every few milliseconds for signals and progress, and any failure is raised
// once the lock is back.
template <class Body>
auto unlocked(const Allowance& allowance, Body&& body) -> decltype(body(std::declval<Work&>())) {
  using Clock = std::chrono::steady_clock;
  decltype(body(std::declval<Work&>())) result{};
  std::exception_ptr failure;
  const auto started = Clock::now();
  const auto deadline = std::isinf(allowance.time_limit)
                            ? Clock::time_point::max()
                            : started + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(std::fmin(allowance.time_limit, 1e9)));
  auto next_check = started + signal_interval;
  auto next_progress = started + progress_interval;
  Py_BEGIN_ALLOW_THREADS const auto checkpoint = [&](double done) {
    const auto now = Clock::now();
    if (now >= deadline) throw TimeLimitReached{done};
    if (now < next_check) return;
    PyEval_RestoreThread(_save);
    bool raised = PyErr_CheckSignals() < 0;
    if (!raised && allowance.progress && now >= next_progress) {
      PyObject* fraction = PyFloat_FromDouble(done);
      PyObject* answer = fraction ? PyObject_CallOneArg(allowance.progress, fraction) : nullptr;
      raised = answer == nullptr;
      Py_XDECREF(answer);
      Py_XDECREF(fraction);
      next_progress = now + progress_interval;
    }
    _save = PyEval_SaveThread();
    if (raised) throw Interrupted{};
    next_check = Clock::now() + signal_interval;
  };
  try {
    Work work(checkpoint, allowance.memory_limit);
    result = body(work);
  } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS if (!failure) return result;
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted&) {
    py::throw_pending();
  } catch (const TimeLimitReached& stop) {
    char limit[32];
    PyOS_snprintf(limit, sizeof limit, "%g", allowance.time_limit);
    raise(PyExc_TimeoutError, ("stopped at the time limit of " + std::string(limit) + " s, with about " +
                               percent(stop.done) + " % of the work done")
                                  .c_str());
  } catch (const trio_tempo::odds::MemoryLimitExceeded& error) {
    raise(PyExc_MemoryError, error.what());
  } catch (const std::domain_error& error) {
    raise(PyExc_ValueError, error.what());
  } catch (const std::length_error& error) {
    raise(PyExc_ValueError, error.what());
  } catch (const std::logic_error& error) {
    raise(PyExc_RuntimeError, error.what());
  }
}

Settings settings_of(const char* name, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 6 || nargs > 9) {
    PyErr_Format(PyExc_TypeError, "%s() takes from 6 to 9 arguments (%zd given)", name, nargs);
    py::throw_pending();
  }
  return Settings{amount(args[0]), amount(args[1]),   amount(args[2]),
                  amount(args[3]), rules_of(args[4]), amount(args[5])};
}

py::Owned odds_tuple(const trio_tempo::odds::Odds& odds) {
  return py::tuple(py::floating(odds.goal), py::floating(odds.loss_limit), py::floating(odds.street_limit),
                   py::floating(odds.expected_spins), py::floating(odds.expected_staked),
                   py::floating(odds.expected_net));
}

py::Owned distribution(const std::vector<std::pair<std::int64_t, double>>& values) {
  py::Owned list = py::require(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    py::Owned pair = py::tuple(py::integer(values[i].first), py::floating(values[i].second));
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  return list;
}

py::Owned floats(const std::vector<double>& values) {
  py::Owned list = py::require(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), py::floating(values[i]).release());
  return list;
}

py::Owned profile_tuple(const trio_tempo::odds::Profile& profile) {
  py::Owned survival = floats(profile.survival);
  py::Owned fan = py::require(PyTuple_New(static_cast<Py_ssize_t>(trio_tempo::odds::fan_quantiles.size())));
  for (std::size_t q = 0; q < trio_tempo::odds::fan_quantiles.size(); ++q) {
    py::Owned line = py::require(PyList_New(static_cast<Py_ssize_t>(profile.fan.size())));
    for (std::size_t t = 0; t < profile.fan.size(); ++t)
      PyList_SET_ITEM(line.get(), static_cast<Py_ssize_t>(t), py::integer(profile.fan[t][q]).release());
    PyTuple_SET_ITEM(fan.get(), static_cast<Py_ssize_t>(q), line.release());
  }
  return py::tuple(odds_tuple(profile.odds), distribution(profile.final_balance), survival, fan,
                   distribution(profile.max_stake), py::floating(profile.truncated));
}

PyObject* solve_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.solve", [&] {
    const Settings settings = settings_of("solve", args, nargs);
    const Allowance allowance = allowance_of(args + 6, nargs - 6);
    return odds_tuple(unlocked(allowance, [&](Work& work) { return trio_tempo::odds::solve(settings, work); }));
  });
}

PyObject* reference_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.reference", [&] {
    const Settings settings = settings_of("reference", args, nargs);
    const Allowance allowance = allowance_of(args + 6, nargs - 6);
    trio_tempo::odds::SolveExtras extras;
    extras.reference = true;
    return odds_tuple(unlocked(allowance, [&](Work& work) { return trio_tempo::odds::solve(settings, work, extras); }));
  });
}

PyObject* profile_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.profile", [&] {
    const Settings settings = settings_of("profile", args, nargs);
    const Allowance allowance = allowance_of(args + 6, nargs - 6);
    return profile_tuple(unlocked(allowance, [&](Work& work) { return trio_tempo::odds::profile(settings, work); }));
  });
}

PyObject* summary_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.summary", [&] {
    const Settings settings = settings_of("summary", args, nargs);
    const Allowance allowance = allowance_of(args + 6, nargs - 6);
    const auto summary = unlocked(allowance, [&](Work& work) { return trio_tempo::odds::summary(settings, work); });
    return py::tuple(odds_tuple(summary.odds), distribution(summary.final_balance), floats(summary.survival));
  });
}

std::vector<int> whole_numbers(PyObject* sequence, long least, long most, const char* message) {
  py::Owned numbers = py::require(PySequence_Tuple(sequence));
  std::vector<int> values;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(numbers.get()); ++i) {
    const long value = PyLong_AsLong(PyTuple_GET_ITEM(numbers.get(), i));
    if (value == -1 && PyErr_Occurred()) py::throw_pending();
    if (value < least || value > most) raise(PyExc_ValueError, message);
    values.push_back(static_cast<int>(value));
  }
  return values;
}

std::vector<int> line_of(PyObject* sequence) {
  std::vector<int> line = whole_numbers(sequence, 1, 1000000, "the line's numbers must be whole units, 1 to 1000000");
  if (line.empty()) raise(PyExc_ValueError, "the line needs at least one number");
  return line;
}

const trio_tempo::odds::System& system_of(PyObject* value) {
  namespace odds = trio_tempo::odds;
  const long system = PyLong_AsLong(value);
  if (system == -1 && PyErr_Occurred()) py::throw_pending();
  if (system < 0 || system >= static_cast<long>(odds::systems.size())) raise(PyExc_ValueError, "unknown system");
  return odds::systems[static_cast<std::size_t>(system)];
}

py::Owned state_tuple(const trio_tempo::odds::SystemState& state) {
  py::Owned numbers = py::require(PyTuple_New(static_cast<Py_ssize_t>(state.numbers.size())));
  for (std::size_t i = 0; i < state.numbers.size(); ++i)
    PyTuple_SET_ITEM(numbers.get(), static_cast<Py_ssize_t>(i), py::integer(state.numbers[i]).release());
  return numbers;
}

PyObject* system_move_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.system_move", [&] {
    namespace odds = trio_tempo::odds;
    if (nargs != 3) {
      PyErr_Format(PyExc_TypeError, "system_move() takes 3 arguments (%zd given)", nargs);
      py::throw_pending();
    }
    const odds::System& system = system_of(args[0]);
    odds::SystemSettings settings{};
    settings.line = line_of(args[1]);
    const odds::SystemState start = odds::system_start(system, settings);
    odds::SystemState state = start;
    if (args[2] != Py_None) {
      state.numbers = whole_numbers(args[2], -1000000000, 1000000000, "a state's numbers are whole numbers");
      if (state.numbers.size() != start.numbers.size() && system.staking != odds::Staking::labouchere)
        raise(PyExc_ValueError, "a state of this system has another length");
      if (state.numbers.empty() && system.staking == odds::Staking::labouchere)
        raise(PyExc_ValueError, "the line of a state is never empty");
    }
    const odds::SystemMove move = odds::system_move(system, settings, state);
    if (move.units < 1) raise(PyExc_ValueError, "not a state of this system: its stake is below one unit");
    return py::tuple(py::integer(move.units), state_tuple(move.after_hit), state_tuple(move.after_miss));
  });
}

PyObject* solve_system_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.solve_system", [&] {
    namespace odds = trio_tempo::odds;
    if (nargs < 7 || nargs > 10) {
      PyErr_Format(PyExc_TypeError, "solve_system() takes from 7 to 10 arguments (%zd given)", nargs);
      py::throw_pending();
    }
    const odds::System& system = system_of(args[0]);
    const odds::SystemSettings settings{amount(args[1]), amount(args[2]), amount(args[3]),
                                        amount(args[4]), amount(args[5]), line_of(args[6])};
    const Allowance allowance = allowance_of(args + 7, nargs - 7);
    const odds::SystemOdds solved =
        unlocked(allowance, [&](Work& work) { return odds::solve_system(system, settings, work); });
    return py::tuple(py::floating(solved.goal), py::floating(solved.loss_limit), py::floating(solved.table_limit),
                     py::floating(solved.expected_spins), py::floating(solved.expected_staked),
                     py::floating(solved.expected_net), py::integer(static_cast<long long>(solved.states)));
  });
}

PyObject* ceiling_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard("tabletop._odds.ceiling", [&] {
    namespace odds = trio_tempo::odds;
    if (nargs < 5 || nargs > 8) {
      PyErr_Format(PyExc_TypeError, "ceiling() takes from 5 to 8 arguments (%zd given)", nargs);
      py::throw_pending();
    }
    const int even_only = PyObject_IsTrue(args[4]);
    if (even_only < 0) py::throw_pending();
    const odds::CeilingSettings settings{amount(args[0]), amount(args[1]), amount(args[2]), amount(args[3]),
                                         even_only == 1};
    const Allowance allowance = allowance_of(args + 5, nargs - 5);
    const odds::Ceiling found = unlocked(allowance, [&](Work& work) { return odds::solve_ceiling(settings, work); });
    return py::tuple(py::floating(found.probability), py::floating(found.bold_play), py::integer(found.improvements),
                     py::integer(static_cast<long long>(found.balances)));
  });
}

PyObject* statistics_function(PyObject*, PyObject*) {
  return py::guard("tabletop._odds.last_solve_statistics", [&] {
    const auto statistics = trio_tempo::odds::last_solve_statistics();
    return py::tuple(py::integer(static_cast<long long>(statistics.cycles_played)),
                     py::integer(static_cast<long long>(statistics.cycles_solved)),
                     py::integer(static_cast<long long>(statistics.largest_cycle)));
  });
}

PyMethodDef functions[] = {
    {"last_solve_statistics", statistics_function, METH_NOARGS,
     "last_solve_statistics() -> (cycles played, cycles solved, states of the largest cycle) of this thread's "
     "last solve"},
    {"solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_function)), METH_FASTCALL,
     "solve(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress])"
     " -> tuple"},
    {"reference", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(reference_function)), METH_FASTCALL,
     "reference(same arguments as solve) -> the odds as solve gives them, every probability summed term by term in"
     " compensated pairs: what the tests hold solve to"},
    {"profile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(profile_function)), METH_FASTCALL,
     "profile(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress])"
     " -> tuple"},
    {"summary", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(summary_function)), METH_FASTCALL,
     "summary(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress])"
     " -> (odds, final balances, survival until half the runs have ended)"},
    {"solve_system", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve_system_function)), METH_FASTCALL,
     "solve_system(system, base_unit, initial_balance, goal, max_loss, table_limit, line[, time_limit, "
     "memory_limit, progress]) -> tuple"},
    {"ceiling", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ceiling_function)), METH_FASTCALL,
     "ceiling(initial_balance, goal, max_loss, table_limit, even_chances_only[, time_limit, memory_limit, "
     "progress]) -> (probability, bold play's probability, improvements, balances)"},
    {"system_move", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(system_move_function)), METH_FASTCALL,
     "system_move(system, line, state) -> (units, state after a hit, state after a miss)"},
    {nullptr, nullptr, 0, nullptr},
};

// The classic systems' table, for the rule registry: one dict per row.
py::Owned system_rows() {
  namespace odds = trio_tempo::odds;
  py::Owned rows = py::require(PyTuple_New(static_cast<Py_ssize_t>(odds::systems.size())));
  for (std::size_t i = 0; i < odds::systems.size(); ++i) {
    const odds::System& system = odds::systems[i];
    py::Owned fields = py::require(PyDict_New());
    const auto set = [&](const char* name, py::Owned value) {
      py::require_status(PyDict_SetItemString(fields.get(), name, value.get()));
    };
    set("name", py::text(system.name));
    set("label", py::text(system.label));
    set("bet", py::text(system.bet.name));
    set("covered_numbers", py::integer(system.bet.covered_numbers));
    set("hit_return", py::integer(system.bet.hit_return));
    set("rules", py::text(system.rules));
    PyTuple_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), fields.release());
  }
  return rows;
}

py::Owned default_line() {
  namespace odds = trio_tempo::odds;
  py::Owned line = py::require(PyTuple_New(static_cast<Py_ssize_t>(odds::labouchere_line.size())));
  for (std::size_t i = 0; i < odds::labouchere_line.size(); ++i)
    PyTuple_SET_ITEM(line.get(), static_cast<Py_ssize_t>(i), py::integer(odds::labouchere_line[i]).release());
  return line;
}

// One row of the progressions' table, as Python reads it.
py::Owned progression_row(const trio_tempo::ladder::Progression& row) {
  namespace ladder = trio_tempo::ladder;
  py::Owned fields = py::require(PyDict_New());
  const auto set = [&](const char* name, py::Owned value) {
    py::require_status(PyDict_SetItemString(fields.get(), name, value.get()));
  };
  set("name", py::text(row.name));
  set("stake_rule", py::text(row.stake_rule == ladder::StakeRule::multiply ? "multiply" : "fibonacci"));
  set("six_street_units", py::integer(row.six_street_units));
  set("factor", py::integer(row.factor));
  set("start", py::integer(row.start));
  set("units", py::integer(row.units));
  set("after_hit", py::text(row.after_hit == ladder::AfterHit::restart ? "restart" : "step_back"));
  set("sixth_street_once", py::boolean(row.sixth_street_once));
  set("placement", py::text(row.placement == ladder::Placement::repeat_and_double ? "repeat_and_double" : "host_plan"));
  return fields;
}

// The stake ladder, for the command's own copy of the live run's
// progression: {name: int}, "stage_units" indexed by level (0 unused) and
// "progressions", the rows of the progressions' table in its order.
py::Owned ladder_numbers() {
  namespace ladder = trio_tempo::ladder;
  py::Owned numbers = py::require(PyDict_New());
  py::Owned units = py::require(PyTuple_New(static_cast<Py_ssize_t>(std::size(ladder::stage_units))));
  for (std::size_t level = 0; level < std::size(ladder::stage_units); ++level)
    PyTuple_SET_ITEM(units.get(), static_cast<Py_ssize_t>(level), py::integer(ladder::stage_units[level]).release());
  py::require_status(PyDict_SetItemString(numbers.get(), "stage_units", units.get()));
  py::Owned rows = py::require(PyTuple_New(static_cast<Py_ssize_t>(ladder::progressions.size())));
  for (std::size_t i = 0; i < ladder::progressions.size(); ++i)
    PyTuple_SET_ITEM(rows.get(), static_cast<Py_ssize_t>(i), progression_row(ladder::progressions[i]).release());
  py::require_status(PyDict_SetItemString(numbers.get(), "progressions", rows.get()));
  struct Number {
    const char* name;
    long value;
  };
  const Number named[] = {{"last_street_stage", ladder::last_street_stage},
                          {"six_street_stage", ladder::six_street_stage},
                          {"six_street_share", ladder::six_street_share},
                          {"street_return", ladder::street_return}};
  for (const Number& number : named)
    py::require_status(PyDict_SetItemString(numbers.get(), number.name, py::integer(number.value).get()));
  return numbers;
}

// What Python needs to know of the native side: the amount bound of the cent
// arithmetic, the progressions by rule number, the ladder's numbers, the
// systems' table, the default memory limit and the fan's quantiles.
int add_constants(PyObject* module) {
  try {
    py::Owned bound = py::require(PyLong_FromLongLong(trio_tempo::simulator_argument_bound_int));
    py::require_status(PyModule_AddObjectRef(module, "AMOUNT_BOUND", bound.get()));
    // None for the simulated run, then the live run's progressions: the rule numbers' order.
    py::Owned names = py::require(PyTuple_New(trio_tempo::odds::rule_set_count));
    PyTuple_SET_ITEM(names.get(), 0, Py_NewRef(Py_None));
    for (std::size_t i = 0; i < trio_tempo::ladder::progressions.size(); ++i)
      PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i + 1),
                       py::text(trio_tempo::ladder::progressions[i].name).release());
    py::require_status(PyModule_AddObjectRef(module, "PROGRESSIONS", names.get()));
    py::require_status(PyModule_AddObjectRef(module, "LADDER", ladder_numbers().get()));
    py::require_status(PyModule_AddObjectRef(module, "SYSTEMS", system_rows().get()));
    py::require_status(PyModule_AddObjectRef(
        module, "DEFAULT_MEMORY_LIMIT", py::require(PyLong_FromSize_t(trio_tempo::odds::default_memory_limit)).get()));
    py::Owned quantiles = py::require(PyTuple_New(static_cast<Py_ssize_t>(trio_tempo::odds::fan_quantiles.size())));
    for (std::size_t q = 0; q < trio_tempo::odds::fan_quantiles.size(); ++q)
      PyTuple_SET_ITEM(quantiles.get(), static_cast<Py_ssize_t>(q),
                       py::floating(trio_tempo::odds::fan_quantiles[q]).release());
    py::require_status(PyModule_AddObjectRef(module, "FAN_QUANTILES", quantiles.get()));
    py::require_status(PyModule_AddObjectRef(module, "LABOUCHERE_LINE", default_line().get()));
    return 0;
  } catch (...) {
    py::set_error_from_current_exception();
    return -1;
  }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_constants)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "tabletop._odds", "Exact odds of a run.", 0, functions, slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__odds() { return PyModuleDef_Init(&definition); }
