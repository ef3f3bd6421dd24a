// The rungs of the street ladder: everything about the next spin that does
// not depend on the balance, and where a hit or a miss leads.
//
// A rung is what the run keeps besides its balance and its last high: the
// level, how many streets the spin covers, the live run's sixth-street flag
// and the position of the stake in its progression. Two runs on the same rung
// bet the same stake on the same number of streets and move on alike, so the
// solver works on (rung, balance) pairs. The rung's figures come from the
// same double arithmetic the runs perform, read in whole cents with the
// simulated run's cent logic.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "strategy/cents.hpp"

namespace trio_tempo::odds {

enum class Rules : int {
  simulator = 0,   // the simulated run: Martingale, lowest streets, no table limit
  martingale = 1,  // the live run with the Martingale progression
  fibonacci = 2,   // the live run with the Fibonacci progression
};

// The progression of each rule set by its number; the simulated run has none.
inline constexpr const char* progression_names[] = {nullptr, ladder::martingale_name, ladder::fibonacci_name};
static_assert(static_cast<int>(Rules::fibonacci) + 1 == sizeof(progression_names) / sizeof(progression_names[0]));

struct Settings {
  double base_unit;
  double initial_balance;
  double goal;
  double max_loss;
  Rules rules;
  double street_limit;  // the table's street maximum; +inf for none
};

// Level 7 stands for every level above 6: they bet and move on alike.
inline constexpr int above_six = 7;
inline constexpr int wheel_pockets = 37;
inline constexpr int table_streets = 12;

struct Rung {
  // What the rung is.
  int level = 1;
  int streets = 1;               // streets covered by this spin
  bool add_sixth_street = true;  // the live run's flag, read at level 6
  bool restarted = false;        // Martingale from six streets: the stake went back to one base unit
  int step = 0;                  // Martingale from six streets: doublings; Fibonacci: `fibo_index`

  // What it means for the spin.
  double amount = 0;                // `bet_amount`, as the run holds it
  std::int64_t stake = 0;           // its cents
  std::int64_t min_balance = 0;     // least balance, in cents, the loss test lets play it
  std::int64_t hit_return = 0;      // cents paid back on a hit
  bool within_street_limit = true;  // the table's street test
  int covered_numbers = 3;          // numbers of the wheel the spin covers

  // Where the spin leads; filled on first use.
  std::int32_t after_miss = -1;
  std::int32_t after_hit = -1;
};

// All rungs met so far in one solve, each made once.
class Ladder {
 public:
  explicit Ladder(const Settings& settings);

  const Rung& operator[](std::int32_t id) const { return rungs_[static_cast<std::size_t>(id)]; }
  std::int32_t first() const noexcept { return 0; }
  std::int32_t after_miss(std::int32_t id);
  std::int32_t after_hit(std::int32_t id);

  std::int64_t start_cents() const noexcept { return pricing_.start_cents(); }
  std::int64_t goal_cents() const noexcept { return pricing_.goal_cents(); }

 private:
  std::int32_t find_or_add(Rung identity);  // by the identity fields alone
  void price(Rung& rung) const;
  double stake_amount(const Rung& rung) const;

  Settings settings_;
  CentsPricing pricing_;
  std::vector<Rung> rungs_;
  std::unordered_map<std::uint64_t, std::int32_t> ids_;
};

}  // namespace trio_tempo::odds
