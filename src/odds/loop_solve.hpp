// The expected number of visits of the states of one loop of a cycle (a set
// of states that lead back to one another): x = inflow + P^T x, where P holds
// the moves that stay inside the loop. The solver finds the loops and plays
// their states with the visits worked out here.
#pragma once

#include <cstdint>
#include <vector>

#include "work.hpp"

namespace trio_tempo::odds {

// One move that stays inside a loop, between states numbered within it.
struct LoopMove {
  std::int32_t from;
  std::int32_t to;
  double chance;
};

struct Loop {
  std::vector<double> inflow;   // by state: the visits arriving from outside the loop
  std::vector<LoopMove> moves;  // in increasing `from`, each state's outcomes in their order
};

// Small loops are solved by dense elimination with partial pivoting while
// the work of every dense elimination of one solve stays within a budget;
// larger loops, and every loop once the budget is spent, by sparse
// elimination. One per solve.
class LoopSolver {
 public:
  // The visits of each state of `loop`. `held_bytes` is what the solve holds
  // already, counted against `work`'s memory limit with the rows.
  std::vector<double> visits(const Loop& loop, Work& work, double held_bytes);

 private:
  double dense_work_ = 0;  // multiply-adds of the dense eliminations so far
};

}  // namespace trio_tempo::odds
