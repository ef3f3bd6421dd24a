// The ceiling: the highest chance of the goal any way of betting at this
// table reaches with this bankroll, goal, loss limit and table maximum,
// betting each spin one stake in whole cents spread evenly over some of the
// wheel's numbers: any single bet of a single-zero wheel (straight up to an
// even chance), or several alike (two to eleven streets, as the live run
// bets them); a hit pays 36 / numbers times the stake.
//
// It is the value of the optimal strategy of a finite dynamic programme over
// the balances in cents, found by policy iteration started from bold play on
// an even chance; the iteration stops when no state has a stake that beats
// the value in hand, which is then the optimum (ceiling.cpp).
#pragma once

#include "work.hpp"

namespace trio_tempo::odds {

struct CeilingSettings {
  double initial_balance;
  double goal;
  double max_loss;
  double table_limit;      // the most one bet may stake; +inf for none
  bool even_chances_only;  // only the even chances (red and black and the like)
};

struct Ceiling {
  double probability = 0;  // of the goal
  double bold_play = 0;    // of bold play on an even chance, the strategy the search starts from
  int improvements = 0;    // rounds of policy improvement that changed a stake
  std::size_t balances = 0;
};

Ceiling solve_ceiling(const CeilingSettings& settings, Work& work);

}  // namespace trio_tempo::odds
