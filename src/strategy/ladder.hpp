// The street ladder: the rules of the strategy's stakes, written once.
//
// A cycle starts at level 1 with one base unit on one street; every miss
// climbs one level. Levels 1 to 5 are the street stages and level 6 the
// six-street stage: reached by a miss, level L stakes `stage_units[L]` base
// units, shared by the streets `streets_of(L)` names. Beyond six streets the
// progression takes over: the Martingale multiplies the stake by
// `martingale_factor` at every miss; the Fibonacci stakes fibo(position)
// times `fibonacci_units` base units, its position set to `fibonacci_start`
// on reaching six streets, one up at every miss beyond, one down at a hit.
// A hit pays `street_return` times the stake of one street.
//
// Four paths follow these rules. The live run and the interpreted simulator
// do the arithmetic on the interpreter's objects (which keeps them exact for
// any argument type) and take only the numbers from here; the native run and
// the solver work on doubles and price their stakes through the functions
// below and cents.hpp.
#pragma once

#include <array>
#include <limits>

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

// The Martingale progression beyond six streets: the stake times this at every miss.
inline constexpr long martingale_factor = 2;

// The Fibonacci progression: its position on reaching six streets (and at a
// new cycle), and the base units of one step: fibo(position) * 6 base units.
// Position 4, not 1: fibo(4) = 3, so six streets stake 18 base units, three
// on each, and the hits below it step back to 12 and 6.
inline constexpr long fibonacci_start = 4;
inline constexpr long fibonacci_units = 6;

// The progressions' names, as the player picks them.
inline constexpr const char* martingale_name = "Martingale";
inline constexpr const char* fibonacci_name = "Fibonacci";

// A street pays 11 to 1: the stake of one street comes back twelvefold.
inline constexpr long street_return = 12;

// The streets whose stake a hit pays on: one per street stage, six from the
// six-street stage on. The simulated run covers exactly these streets.
constexpr long streets_of(long level) noexcept { return level < six_street_stage ? level : six_street_stage; }

// --- the same rules on native numbers, for the native run and the solver ---

// `bet_amount` on reaching `level` (1 to 6) by a miss: round(units * base_unit, 2).
inline double stage_stake(long level, double base_unit) noexcept {
  return round2(static_cast<double>(stage_units[static_cast<std::size_t>(level)]) * base_unit);
}

// round(2 * bet_amount, 2) for a rounded bet_amount is 2 * bet_amount: the
// doubling is exact and keeps it the double nearest to twice its cents.
static_assert(martingale_factor == 2, "a Martingale step other than doubling needs its rounding back");
inline double martingale_step(double bet_amount) noexcept {
  return static_cast<double>(martingale_factor) * bet_amount;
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

// round(fibo(position) * 6 * base_unit, 2), multiplied in that order.
inline double fibonacci_stake(long position, double base_unit) noexcept {
  return round2(fibonacci(position) * static_cast<double>(fibonacci_units) * base_unit);
}

}  // namespace trio_tempo::ladder
