// The wheel and the bets the rules place on it, and the price of a stake of
// whole base units: written once for Trio Tempo's ladder and the classic
// systems alike.
#pragma once

#include "round2.hpp"

namespace trio_tempo {

inline constexpr int wheel_pockets = 37;  // a single-zero wheel

// A bet of the table: how many of the pockets it covers and what a hit pays
// back per unit staked on it, the stake included.
struct Bet {
  const char* name;
  int covered_numbers;
  int hit_return;
};

inline constexpr Bet street{"street", 3, 12};    // 11 to 1
inline constexpr Bet even_chance{"red", 18, 2};  // 1 to 1

// round(units * base_unit, 2): the stake of `units` base units, as a player
// (and the live run) computes it.
inline double units_stake(double units, double base_unit) noexcept { return round2(units * base_unit); }

}  // namespace trio_tempo
