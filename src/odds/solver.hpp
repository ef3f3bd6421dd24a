// The exact odds of a run: how likely each way of ending is, and what the
// run is expected to play, worked out over every state the run can reach.
//
// A run is a chain of cycles, each starting at a new high of the bankroll.
// Within a cycle the balance only sits below the last high, so the goal
// cannot be met there; a cycle ends at the next high (a gain of zero or more
// cents over the last one) or at a stop. The solver pushes probability mass
// forward: cycle starts in increasing order of the last high (every new high
// is at least the old one), and within a cycle the states in an order in
// which every state comes after all states that lead to it. Two loops can
// occur and are solved exactly rather than by repetition: a new high equal
// to the old one brings the run back to the same cycle start (a geometric
// series), and rare roundings let a few states of a cycle lead back to one
// another (a small linear system, solved directly).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "ladder.hpp"
#include "work.hpp"

namespace trio_tempo::odds {

struct Odds {
  // Probability of each way of ending; they sum to 1.
  double goal = 0;          // the balance met the goal when the run stopped
  double loss_limit = 0;    // stopped by the loss test, short of the goal
  double street_limit = 0;  // stopped by the table's street test, short of the goal
  double expected_spins = 0;
  double expected_staked = 0;  // sum of the stakes played, in currency units
  double expected_net = 0;     // final balance minus the starting balance
};

// The balance, in cents, of every way a run can end, with its probability.
using FinalBalances = std::map<std::int64_t, double>;

// What a profile asks of a solve besides the odds; the odds stay the same.
struct SolveExtras {
  FinalBalances* finals = nullptr;  // gathered when given
  // A run about to place a stake above this many cents stops there instead;
  // the probability that it does goes to `over_cap`.
  std::int64_t stake_cap = INT64_MAX;
  double* over_cap = nullptr;
  // The stake and hit return, in cents, of every rung a run plays.
  std::vector<std::pair<std::int64_t, std::int64_t>>* played = nullptr;
  // Every probability summed term by term in compensated pairs, with no
  // shortcut between cycles: the reference the tests hold a solve to.
  bool reference = false;
};

// How a solve went, for the benchmark.
struct SolveStatistics {
  std::size_t cycles_played = 0;  // cycle starts, one per last high reached
  std::size_t cycles_solved = 0;  // of them, solved afresh rather than reused
  std::size_t largest_cycle = 0;  // states of the largest cycle solved
};

// The statistics of the last solve finished on this thread.
SolveStatistics last_solve_statistics() noexcept;

// Throws std::domain_error for settings the cent-exact arithmetic does not
// cover (see `simulator_arguments_supported`) and MemoryLimitExceeded before
// the states, or the rows of a loop being eliminated, would pass the memory
// limit. `work` is ticked all along, within cycles too; its checkpoint may
// throw to abandon the solve. `extras` asks for more than the odds.
Odds solve(const Settings& settings, Work& work, const SolveExtras& extras = {});

}  // namespace trio_tempo::odds
