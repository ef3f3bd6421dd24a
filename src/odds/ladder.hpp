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
#include "strategy/ladder.hpp"

namespace trio_tempo::odds {

// The engine plays the ladder: the simulated run (lowest streets, no table
// limit) or the live run (one street more at every stage played, the table's
// street maximum).
enum class Engine : int { simulated, live };

// A rule set: an engine playing one row of `ladder::progressions`. The
// simulated run plays the Martingale row.
struct Rules {
  Engine engine = Engine::simulated;
  std::size_t progression = ladder::martingale_row;

  const ladder::Progression& row() const noexcept { return ladder::progressions[progression]; }
  bool live() const noexcept { return engine == Engine::live; }
};

// The rule sets by the number Python passes: the simulated run, then the live
// run with each progression in the table's order.
inline constexpr std::size_t rule_set_count = 1 + ladder::progressions.size();
inline Rules rules_by_number(std::size_t number) noexcept {
  if (number == 0) return Rules{};
  return Rules{Engine::live, number - 1};
}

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
