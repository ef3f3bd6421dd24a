// The street ladder: the rules of the strategy's stakes, written once.
//
// A cycle starts at level 1 with one base unit on one street; every miss
// climbs one level. Levels 1 to 5 are the street stages and level 6 the
// six-street stage: reached by a miss, level L up to 5 stakes `stage_units[L]`
// base units, shared by the streets `streets_of(L)` names. From six streets
// on the progression's row of `progressions` sets the stake and says where a
// hit or a miss leads. A hit pays `street_return` times the stake of one
// street.
//
// Every path follows these rules. The live run and the interpreted simulator
// do the arithmetic on the interpreter's objects (which keeps them exact for
// any argument type) and take only the numbers from here; the native run and
// the solver work on doubles and price their stakes through the functions
// below and cents.hpp.
#pragma once

#include <array>
#include <limits>

#include "bets.hpp"
#include "round2.hpp"

namespace trio_tempo::ladder {

// The last street stage, and the six-street stage after it.
inline constexpr long last_street_stage = 5;
inline constexpr long six_street_stage = 6;

// Base units staked on reaching each level up to six streets (index 0 unused).
inline constexpr std::array<long, 7> stage_units{0, 1, 2, 3, 4, 10, 24};

// What the six-street Martingale stage asks of the chips: the ten units of
// stage 5 are placed again, two more go on the sixth street, and all is
// doubled to four units on each of six streets; those two units are a twelfth
// of the stake.
inline constexpr long six_street_share = 12;
static_assert(stage_units[six_street_stage] ==
                  2 * (stage_units[last_street_stage] + stage_units[six_street_stage] / six_street_share),
              "the six-street placement builds its stake from stage 5's chips");

// --- the progressions: how the stake moves from six streets on -------------
//
// One row per progression; every path switches on a row's fields, never on
// the progression's name.

// How the stake is set from six streets on.
enum class StakeRule {
  multiply,   // `six_street_units` base units on reaching six streets, then times `factor` at every miss
  fibonacci,  // fibo(position) * `units` base units; `start` on reaching six streets, one up at every miss
};

// Where a hit from six streets on leaves the stake when it makes no new high.
enum class AfterHit {
  restart,    // one base unit, on the same streets
  step_back,  // one position back
};

// How the chips from six streets on reach the table.
enum class Placement {
  repeat_and_double,  // the last bet repeated (plus the sixth street's share at six streets), then doubled
  host_plan,          // the plan the host's optimize_bet_placement answers for six streets
};

struct Progression {
  const char* name;  // as the player picks it
  StakeRule stake_rule;
  long six_street_units;  // multiply: base units on reaching six streets
  long factor;            // multiply: the stake times this at every miss beyond
  long start;             // fibonacci: the position on reaching six streets, and at a new cycle
  long units;             // fibonacci: base units of one step
  AfterHit after_hit;
  bool sixth_street_once;  // a hit at six streets stops the sixth street being added again
  Placement placement;
};

// Martingale: 24 base units on six streets (stage_units[6]), doubled at every
// miss, one base unit after a hit. Fibonacci: fibo(position) * 6 base units
// from position 4 (fibo(4) = 3, so six streets stake 18 base units, three on
// each, and the hits below it step back to 12 and 6).
inline constexpr std::array<Progression, 2> progressions{{
    {"Martingale", StakeRule::multiply, stage_units[six_street_stage], 2, 0, 0, AfterHit::restart, false,
     Placement::repeat_and_double},
    {"Fibonacci", StakeRule::fibonacci, 0, 0, 4, 6, AfterHit::step_back, true, Placement::host_plan},
}};
// A row steps back only along Fibonacci positions.
constexpr bool rows_are_consistent() {
  for (const Progression& row : progressions) {
    if (row.after_hit == AfterHit::step_back && row.stake_rule != StakeRule::fibonacci) return false;
  }
  return true;
}
static_assert(rows_are_consistent(), "a row that steps back after a hit needs positions to step along");

inline constexpr std::size_t martingale_row = 0;
inline constexpr std::size_t fibonacci_row = 1;

// A street pays 11 to 1: the stake of one street comes back twelvefold.
inline constexpr long street_return = street.hit_return;

// The streets whose stake a hit pays on: one per street stage, six from the
// six-street stage on. The simulated run covers exactly these streets.
constexpr long streets_of(long level) noexcept { return level < six_street_stage ? level : six_street_stage; }

// --- the same rules on native numbers, for the native run and the solver ---

// `bet_amount` on reaching street stage `level` (1 to 5) by a miss: round(units * base_unit, 2).
inline double stage_stake(long level, double base_unit) noexcept {
  return units_stake(static_cast<double>(stage_units[static_cast<std::size_t>(level)]), base_unit);
}

// round(factor * bet_amount, 2) for a rounded bet_amount is factor * bet_amount
// when the factor is 2: the doubling is exact and keeps it the double nearest
// to twice its cents.
inline double multiply_step(const Progression& row, double bet_amount) noexcept {
  if (row.factor == 2) return 2.0 * bet_amount;
  return round2(static_cast<double>(row.factor) * bet_amount);
}

// fibo(position): 1 up to position 2, then the Fibonacci numbers; exact while
// it fits a double's integers, infinite beyond (such a stake is never played).
inline double fibonacci(long position) noexcept {
  double a = 1, b = 1;
  for (long i = 2; i < position; ++i) {
    const double next = a + b;
    a = b;
    b = next;
    if (b > 9007199254740992.0) return std::numeric_limits<double>::infinity();
  }
  return b;
}

// round(fibo(position) * units * base_unit, 2), multiplied in that order.
inline double fibonacci_stake(const Progression& row, long position, double base_unit) noexcept {
  return round2(fibonacci(position) * static_cast<double>(row.units) * base_unit);
}

// `bet_amount` on reaching six streets by a miss, under `row`.
inline double six_street_stake(const Progression& row, double base_unit) noexcept {
  if (row.stake_rule == StakeRule::fibonacci) return fibonacci_stake(row, row.start, base_unit);
  return units_stake(static_cast<double>(row.six_street_units), base_unit);
}

}  // namespace trio_tempo::ladder
