// `tabletop._odds`: the exact odds of a run, for the companion package
// (tabletop.odds is the interface to use). Its functions, each behind the
// boundary that adds its traceback entry, and the tables it exports.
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
// profile and summary take one more argument after `progress`: the threads
// their spins may use (0 for every core); the answer is the same, to the
// bit, on any number of them.
// last_solve_statistics() -> (cycles played, cycles solved, states of the largest cycle)
// solve_system(system, base_unit, initial_balance, goal, max_loss, table_limit, line
//              [, time_limit, memory_limit, progress])
//     -> (goal, loss_limit, table_limit, expected_spins, expected_staked, expected_net, states)
//     `system` is the place of the system in SYSTEMS, `line` a tuple of
//     whole units (the Labouchere's line).
// profile_system(same arguments as solve_system)
//     -> (final balances, survival, fan, max stakes, truncated) as profile
//     gives them, the runs followed spin by spin (the odds: solve_system)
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
// work done.
#include "python_arguments.hpp"
#include "python_results.hpp"
#include "system_profile.hpp"
#include "shared/entry_point.hpp"

namespace trio_tempo::odds {

extern py::ModuleFrame frame;

namespace {

// The arguments of a run's solve: its settings, then what it is allowed.
constexpr Py_ssize_t run_settings_count = 6;
constexpr Py_ssize_t allowance_count = 3;

Allowance allowance_after(Arguments arguments, Py_ssize_t settings) {
  return allowance(arguments.subspan(static_cast<std::size_t>(settings)));
}

Odds odds_only(const Settings& settings, Work& work) { return solve(settings, work); }

Odds reference_odds(const Settings& settings, Work& work) {
  SolveExtras extras;
  extras.reference = true;
  return solve(settings, work, extras);
}

// A run's settings solved by `solver`, its answer made Python's by `answer`.
template <auto solver, auto answer>
py::Owned run_solved(Arguments arguments) {
  const Settings settings = run_settings(arguments);
  return answer(
      unlocked(allowance_after(arguments, run_settings_count), [&](Work& work) { return solver(settings, work); }));
}

// A run's settings followed spin by spin by `follower` on the threads allowed.
template <auto follower, auto answer>
py::Owned run_followed(Arguments arguments) {
  const Settings settings = run_settings(arguments);
  const Allowance allowed = allowance_after(arguments, run_settings_count);
  return answer(unlocked(allowed, [&](Work& work) { return follower(settings, work, allowed.threads); }));
}

py::Owned solve_one_system(Arguments arguments) {
  const System& system = system_at(arguments[0]);
  const SystemSettings settings = system_settings(arguments);
  return system_odds_tuple(
      unlocked(allowance_after(arguments, 7), [&](Work& work) { return solve_system(system, settings, work); }));
}

py::Owned profile_one_system(Arguments arguments) {
  const System& system = system_at(arguments[0]);
  const SystemSettings settings = system_settings(arguments);
  return system_profile_tuple(
      unlocked(allowance_after(arguments, 7), [&](Work& work) { return system_profile(system, settings, work); }));
}

py::Owned solve_the_ceiling(Arguments arguments) {
  const CeilingSettings settings = ceiling_settings(arguments);
  return ceiling_tuple(
      unlocked(allowance_after(arguments, 5), [&](Work& work) { return solve_ceiling(settings, work); }));
}

py::Owned one_system_move(Arguments arguments) {
  const System& system = system_at(arguments[0]);
  SystemSettings settings{};
  settings.line = line(arguments[1]);
  const SystemMove move = system_move(system, settings, system_state(system, settings, arguments[2]));
  if (move.units < 1) py::raise(PyExc_ValueError, "not a state of this system: its stake is below one unit");
  return system_move_tuple(move);
}

py::Owned statistics() { return statistics_tuple(last_solve_statistics()); }

constexpr py::NoArguments statistics_entry{
    "last_solve_statistics", statistics,
    "last_solve_statistics() -> (cycles played, cycles solved, states of the largest cycle) of this thread's "
    "last solve"};
constexpr py::Positional solve_entry{
    "solve", run_settings_count, run_settings_count + allowance_count, run_solved<odds_only, odds_tuple>,
    "solve(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress])"
    " -> tuple"};
constexpr py::Positional reference_entry{
    "reference", run_settings_count, run_settings_count + allowance_count, run_solved<reference_odds, odds_tuple>,
    "reference(same arguments as solve) -> the odds as solve gives them, every probability summed term by term in"
    " compensated pairs: what the tests hold solve to"};
constexpr py::Positional profile_entry{
    "profile", run_settings_count, run_settings_count + allowance_count + 1, run_followed<profile, profile_tuple>,
    "profile(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress,"
    " threads]) -> tuple"};
constexpr py::Positional summary_entry{
    "summary", run_settings_count, run_settings_count + allowance_count + 1, run_followed<summary, summary_tuple>,
    "summary(base_unit, initial_balance, goal, max_loss, rules, street_limit[, time_limit, memory_limit, progress,"
    " threads]) -> (odds, final balances, survival until half the runs have ended)"};
constexpr py::Positional solve_system_entry{
    "solve_system", 7, 7 + allowance_count, solve_one_system,
    "solve_system(system, base_unit, initial_balance, goal, max_loss, table_limit, line[, time_limit, "
    "memory_limit, progress]) -> tuple"};
constexpr py::Positional profile_system_entry{
    "profile_system", 7, 7 + allowance_count, profile_one_system,
    "profile_system(system, base_unit, initial_balance, goal, max_loss, table_limit, line[, time_limit, "
    "memory_limit, progress]) -> (final balances, survival, fan, max stakes, truncated)"};
constexpr py::Positional ceiling_entry{
    "ceiling", 5, 5 + allowance_count, solve_the_ceiling,
    "ceiling(initial_balance, goal, max_loss, table_limit, even_chances_only[, time_limit, memory_limit, "
    "progress]) -> (probability, bold play's probability, improvements, balances)"};
constexpr py::Positional system_move_entry{
    "system_move", 3, 3, one_system_move,
    "system_move(system, line, state) -> (units, state after a hit, state after a miss)"};

PyMethodDef functions[] = {
    py::entry<frame, statistics_entry>(),     py::entry<frame, solve_entry>(),
    py::entry<frame, reference_entry>(),      py::entry<frame, profile_entry>(),
    py::entry<frame, summary_entry>(),        py::entry<frame, solve_system_entry>(),
    py::entry<frame, ceiling_entry>(),        py::entry<frame, system_move_entry>(),
    py::entry<frame, profile_system_entry>(),
};

constexpr py::ModuleDescription description{"tabletop._odds", {}, {}, functions, add_constants, "Exact odds of a run."};

}  // namespace

py::ModuleFrame frame{description};

}  // namespace trio_tempo::odds

PyMODINIT_FUNC PyInit__odds() { return py::initialise<trio_tempo::odds::frame>(); }
