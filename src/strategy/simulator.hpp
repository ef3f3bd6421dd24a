// The simulated run (the street ladder with the Martingale row) on native numbers,
// giving the interpreter's answer and consuming the interpreter's random
// numbers draw for draw. Why doubles and whole cents give the interpreter's
// answer, and for which arguments, is argued in cents.hpp.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>

#include "cents.hpp"
#include "ladder.hpp"
#include "mersenne.hpp"

namespace trio_tempo {

struct RunOutcome {
  bool reached_goal;
  std::int64_t spins;
};

// Draws of `randint(0, 36)` from a generator, told as hits or misses: the
// covered numbers of `streets` streets are 1 to 3 * streets.
template <class Generator>
struct NumberDraws {
  Generator& generator;
  bool hits(int streets) noexcept {
    const int result = generator.randint_0_36();
    return static_cast<unsigned>(result - 1) < static_cast<unsigned>(3 * streets);
  }
};

// The set-up of a run, computed once per settings; `play` is one run,
// `advance` a run played in parts.
class SimulatedRun {
 public:
  SimulatedRun(double base_unit, double initial_balance, double goal, double max_loss) noexcept
      : pricing_(base_unit, initial_balance, goal, max_loss) {
    assert(simulator_arguments_supported(base_unit, initial_balance, goal, max_loss));
    for (long level = 1; level <= ladder::last_street_stage; ++level) {
      stages_[level] = pricing_.price(ladder::stage_stake(level, base_unit), ladder::streets_of(level));
    }
    stages_[ladder::six_street_stage] =
        pricing_.price(ladder::six_street_stake(row_, base_unit), ladder::six_street_stage);
    // After a hit from six streets on, one base unit spread over six streets.
    restarted_ = pricing_.price(pricing_.unit_amount(), ladder::six_street_stage);
  }

  // Where a run stands between two spins.
  struct State {
    std::int64_t balance;
    std::int64_t last_balance;
    std::int64_t spins = 0;
    int level = 1;
    Stake six_streets{};  // the stake from level 6 on
  };

  State start() const noexcept { return State{pricing_.start_cents(), pricing_.start_cents()}; }
  bool reached_goal(const State& state) const noexcept { return state.balance >= pricing_.goal_cents(); }

  // Plays spins from `state` until the run ends (true) or, after a hit,
  // `spin_budget` spins or more have been played (false; `state` then
  // carries the run on). The budget is tested after hits only, off the
  // path of the misses: a run misses no more than some forty times in a
  // row (every stake from six streets on doubles the last, and the loss
  // test stops a run that can no longer pay), so the budget is overrun by
  // as many spins at most.
  // `draws.hits(streets)` draws one number and tells whether it lies in the
  // first `streets` streets.
  template <class Draws>
  bool advance(State& state, Draws& draws, std::int64_t spin_budget) const {
    std::int64_t balance = state.balance;
    std::int64_t last_balance = state.last_balance;
    std::int64_t spins = state.spins;
    int level = state.level;
    Stake six_streets = state.six_streets;
    const std::int64_t goal_cents = pricing_.goal_cents();
    const std::int64_t pause_at = spins + spin_budget;
    bool ended = true;

    for (;;) {
      if (level < ladder::six_street_stage) {
        const Stake& stage = stages_[level];
        if (balance < stage.min_balance || balance >= goal_cents) break;
        balance -= stage.cents;
        ++spins;
        if (draws.hits(level)) {
          balance += stage.hit_return;
          if (balance >= last_balance) {
            last_balance = balance;
            level = 1;
          }
          if (spins >= pause_at) {
            ended = false;
            break;
          }
        } else if (++level == ladder::six_street_stage) {
          six_streets = stages_[ladder::six_street_stage];
        }
        continue;
      }

      if (balance < six_streets.min_balance || balance >= goal_cents) break;
      balance -= six_streets.cents;
      ++spins;
      if (draws.hits(ladder::six_street_stage)) {
        // Paid on the stake played; the stake then drops to one base
        // unit whether or not the balance recovers.
        balance += six_streets.hit_return;
        six_streets = restarted_;
        if (balance >= last_balance) {
          last_balance = balance;
          level = 1;
        }
        if (spins >= pause_at) {
          ended = false;
          break;
        }
      } else {
        ++level;
        six_streets = pricing_.price(ladder::multiply_step(row_, six_streets.amount), ladder::six_street_stage);
      }
    }
    state = State{balance, last_balance, spins, level, six_streets};
    return ended;
  }

  // One whole run on the interpreter's generator.
  template <class Generator>
  RunOutcome play(Generator& generator) const noexcept {
    State state = start();
    NumberDraws<Generator> draws{generator};
    advance(state, draws, std::numeric_limits<std::int64_t>::max() - state.spins);
    return RunOutcome{reached_goal(state), state.spins};
  }

 private:
  static constexpr const ladder::Progression& row_ = ladder::progressions[ladder::martingale_row];
  static_assert(row_.stake_rule == ladder::StakeRule::multiply && row_.after_hit == ladder::AfterHit::restart,
                "the simulated run plays a multiplying progression that restarts after a hit");

  CentsPricing pricing_;
  Stake stages_[ladder::six_street_stage + 1] = {};  // by level, reached by a miss
  Stake restarted_{};
};

// One simulated run; true when it ends with the goal reached ("yes").
// Precondition: simulator_arguments_supported(...).
inline RunOutcome simulate_run_detailed(Mersenne& generator, double base_unit, double initial_balance, double goal,
                                        double max_loss) noexcept {
  return SimulatedRun(base_unit, initial_balance, goal, max_loss).play(generator);
}

inline bool simulate_run(Mersenne& generator, double base_unit, double initial_balance, double goal,
                         double max_loss) noexcept {
  return simulate_run_detailed(generator, base_unit, initial_balance, goal, max_loss).reached_goal;
}

// `runs` simulated runs in a row on one generator; the number that reached
// the goal. Precondition: simulator_arguments_supported(...).
inline int count_successes(Mersenne& generator, double base_unit, double initial_balance, double goal, double max_loss,
                           int runs) noexcept {
  const SimulatedRun run(base_unit, initial_balance, goal, max_loss);
  int successes = 0;
  for (int i = 0; i < runs; ++i) successes += run.play(generator).reached_goal ? 1 : 0;
  return successes;
}

}  // namespace trio_tempo
