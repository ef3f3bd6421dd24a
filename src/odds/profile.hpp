// The whole picture of a run: besides the odds, the distribution of its final
// balance, of its length, of its balance spin by spin, and of the largest
// stake it places.
//
// The final balance comes with the odds from the solver, summed exactly over
// every way of ending; so does the largest stake, one solve with the stake
// capped for every stake played. The length and the balance spin by spin
// follow the runs: the probability of every position a run can be in after
// t spins (its last high, and its place within the cycle: its rung and how
// far below the high it is), pushed forward one spin at a time until the
// runs still going weigh less than 1e-9. A place leads on alike at every
// high, so its moves are worked out once; a spin makes the row of every
// place over the last highs anew from the rows of the places that lead to
// it, every sum in an order of its own, cut into pieces shared out over
// `threads` threads: the answer is the same, to the bit, on any number of
// them. What those runs would still do is the one part left out;
// `truncated` is its weight, a bound on the error of the survival, the
// lengths and the fan.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "solver.hpp"

namespace trio_tempo::odds {

inline constexpr std::array<double, 5> fan_quantiles = {0.05, 0.25, 0.5, 0.75, 0.95};
inline constexpr double survival_cutoff = 1e-9;

struct Profile {
  Odds odds;
  std::vector<std::pair<std::int64_t, double>> final_balance;  // cents, probability; sorted
  std::vector<double> survival;                                // P(still going after t spins)
  std::vector<std::array<std::int64_t, 5>> fan;                // balance quantiles in cents, by t
  std::vector<std::pair<std::int64_t, double>> max_stake;      // cents, probability; sorted
  double truncated = 0;
};

// Throws as `solve` does.
Profile profile(const Settings& settings, Work& work, unsigned threads = 1);

// What a comparison of settings shows, at less cost: the odds and the final
// balance as in `profile`, and the survival only until fewer than half the
// runs are still going (enough for the median length, which it gives
// exactly). No fan, no largest stake; `truncated` is the weight of the runs
// still going where the survival stops.
Profile summary(const Settings& settings, Work& work, unsigned threads = 1);

}  // namespace trio_tempo::odds
