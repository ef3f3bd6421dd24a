// The classic betting systems, as rows of one table, and their exact odds.
//
// Each system bets one kind of bet of the table every spin (an even chance,
// or one street) and sets its stake in base units from a small progression
// state: the rules of each row below. A stake of n units is
// round(n * base_unit, 2), as a player on the simulated table computes it;
// the run stops at the goal, when the next stake would break the loss limit
// (the same test as Trio Tempo's), or when the next stake would pass the
// table's maximum for that bet.
//
// The state space is the balance in cents times the progression state; the
// odds are the solution of the linear system of its absorbing chain, solved
// component by component (its strongly connected parts, each after those it
// leads to), so that a state no cycle passes through is solved once from two
// values already known and only the cycles are eliminated (systems.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "strategy/bets.hpp"
#include "strategy/cents.hpp"

namespace trio_tempo::odds {

// The bets the systems place (`Bet`, `even_chance`, `street`) and the price of
// their stakes (`units_stake`, `CentsPricing::price`) are Trio Tempo's own.

// How a system sets its stake, in base units, from its state.
enum class Staking {
  flat,          // one unit every spin
  martingale,    // 2**losses in a row; a hit starts again at one
  dalembert,     // one more unit after a miss, one less after a hit, never below one
  fibonacci,     // fib(position) units, from 1, 1, 2, 3, 5...; a miss steps one on, a hit two back
  labouchere,    // the first plus the last number of the line; a hit strikes both, a miss adds the stake;
                 // an empty line starts again
  paroli,        // 2**hits in a row; three hits in a row, or a miss, start again at one
  oscars_grind,  // one unit more after a hit, never more than wins the cycle one unit; a cycle ends one unit up
};

// How the solver orders the states of a system for elimination (systems.cpp).
enum class Order { by_balance, by_stake, by_cycle, by_restart };

struct System {
  const char* name;  // as the player picks it
  const char* label;
  Bet bet;
  Staking staking;
  const char* rules;  // in plain words
  Order order = Order::by_balance;
};

inline constexpr std::array<System, 8> systems{{
    {"flat-red", "flat betting on red", even_chance, Staking::flat, "One base unit on red every spin."},
    {"flat-street", "flat betting on a street", street, Staking::flat,
     "One base unit on one street every spin (a hit pays 11 to 1)."},
    {"martingale-red", "Martingale on red", even_chance, Staking::martingale,
     "On red: start at one base unit, double the stake after every miss, back to one base unit after a hit."},
    {"dalembert", "D'Alembert on red", even_chance, Staking::dalembert,
     "On red: start at one base unit, one unit more after a miss, one unit less after a hit (never below one).",
     Order::by_stake},
    {"fibonacci-red", "Fibonacci on red", even_chance, Staking::fibonacci,
     "On red: stake the Fibonacci numbers 1, 1, 2, 3, 5, 8 ... base units; one step on after a miss, two steps "
     "back after a hit (never before the first).",
     Order::by_restart},
    {"labouchere", "Labouchere on red", even_chance, Staking::labouchere,
     "On red: write a line of numbers (1 2 3 4 unless --line gives another); stake the first plus the last (the one "
     "left, when "
     "one is); a hit strikes them out, a miss writes the stake at the end; when the line is empty, write it "
     "again."},
    {"paroli", "Paroli on red", even_chance, Staking::paroli,
     "On red: start at one base unit, double the stake after a hit, back to one base unit after a miss or after "
     "three hits in a row."},
    {"oscars-grind", "Oscar's Grind on red", even_chance, Staking::oscars_grind,
     "On red: start a cycle at one base unit; after a hit one unit more, but never more than would end the "
     "cycle one unit up; the stake stays after a miss; a cycle ends when it is one unit up.",
     Order::by_cycle},
}};

// The Paroli's run of hits that starts it again.
inline constexpr int paroli_hits = 3;
// The Labouchere's line when none is set.
inline constexpr std::array<int, 4> labouchere_line{1, 2, 3, 4};

struct SystemSettings {
  double base_unit;
  double initial_balance;
  double goal;
  double max_loss;
  double table_limit;     // the table's maximum for the system's bet; +inf for none
  std::vector<int> line;  // the Labouchere's line (whole units, each at least 1)
};

// A system's progression state: a few whole numbers (the Labouchere's line
// as its numbers). `units` is the next stake in base units.
struct SystemState {
  std::vector<int> numbers;
  bool operator==(const SystemState&) const = default;
};

struct SystemStateHash {
  std::size_t operator()(const SystemState& state) const noexcept {
    std::size_t h = 1469598103934665603u;
    for (int x : state.numbers) h = (h ^ static_cast<std::size_t>(static_cast<unsigned>(x))) * 1099511628211u;
    return h;
  }
};

struct SystemMove {
  long long units;  // the stake of this state
  SystemState after_hit;
  SystemState after_miss;
};

SystemState system_start(const System& system, const SystemSettings& settings);
SystemMove system_move(const System& system, const SystemSettings& settings, const SystemState& state);

struct SystemOdds {
  double goal = 0, loss_limit = 0, table_limit = 0;
  double expected_spins = 0, expected_staked = 0, expected_net = 0;
  std::size_t states = 0;  // playing states of the chain
};

// The progression states of a system's runs, numbered as they are first
// reached, and what a spin from each does: its stake in cents as a run
// prices it (a stake beyond what any run can place is never played: its
// `min_balance` is out of reach, and the loss test stops the run), and the
// states after a hit and after a miss.
class SystemSpins {
 public:
  struct Spin {
    std::int64_t stake = 0;
    std::int64_t min_balance = std::numeric_limits<std::int64_t>::max();  // the loss test
    std::int64_t hit_return = 0;
    bool within_table_limit = true;
    std::int32_t after_hit = -1, after_miss = -1;
  };

  SystemSpins(const System& system, const SystemSettings& settings);

  // The number of a state, numbering it when new.
  std::int32_t number(const SystemState& state);
  const SystemState& state(std::int32_t number) const { return states_[static_cast<std::size_t>(number)]; }
  // The spin from a state, worked out once; valid until a new state is numbered.
  const Spin& spin(std::int32_t number);
  // A spin already worked out.
  const Spin& known(std::int32_t number) const { return spins_[static_cast<std::size_t>(number)]; }

  const CentsPricing& pricing() const noexcept { return pricing_; }
  double hit_chance() const noexcept { return hit_; }
  double miss_chance() const noexcept { return miss_; }

 private:
  const System& system_;
  const SystemSettings& settings_;
  CentsPricing pricing_;
  double hit_, miss_;
  std::vector<SystemState> states_;
  std::vector<Spin> spins_;
  std::unordered_map<SystemState, std::int32_t, SystemStateHash> numbers_;
};

class Work;
SystemOdds solve_system(const System& system, const SystemSettings& settings, Work& work);

}  // namespace trio_tempo::odds
