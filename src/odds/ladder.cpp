#include "ladder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "strategy/ladder.hpp"

namespace trio_tempo::odds {
namespace {

// A stake this large never fits above the loss limit of settings within the
// cent-exact bound, and its cents would leave the exact range of round2.
constexpr double unplayable_amount = 4398046511104.0;  // 2**42

std::uint64_t key_of(const Rung& rung) {
  const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(rung.step) + (std::int64_t{1} << 30));
  return static_cast<std::uint64_t>(rung.level) | static_cast<std::uint64_t>(rung.streets) << 3 |
         static_cast<std::uint64_t>(rung.add_sixth_street) << 7 | static_cast<std::uint64_t>(rung.restarted) << 8 |
         step << 9;
}

int one_more_street(int streets) { return std::min(streets + 1, table_streets); }

}  // namespace

Ladder::Ladder(const Settings& settings)
    : settings_(settings), pricing_(settings.base_unit, settings.initial_balance, settings.goal, settings.max_loss) {
  find_or_add(Rung{});
}

// `bet_amount` on the rung, computed as the run computes it when it gets there.
double Ladder::stake_amount(const Rung& rung) const {
  const double u = settings_.base_unit;
  const ladder::Progression& row = settings_.rules.row();
  if (rung.level < ladder::six_street_stage) return ladder::stage_stake(rung.level, u);
  if (row.stake_rule == ladder::StakeRule::fibonacci) return ladder::fibonacci_stake(row, rung.step, u);
  // Multiplied from six streets: `step` steps from the six-street stake, or
  // from one base unit once a hit has restarted it.
  double amount = rung.restarted ? pricing_.unit_amount() : ladder::six_street_stake(row, u);
  for (int step = 0; step < rung.step; ++step) amount = ladder::multiply_step(row, amount);
  return amount;
}

void Ladder::price(Rung& rung) const {
  rung.amount = stake_amount(rung);
  rung.covered_numbers =
      street.covered_numbers * (!settings_.rules.live() ? ladder::streets_of(rung.level) : rung.streets);
  if (!(std::fabs(rung.amount) < unplayable_amount)) {
    rung.min_balance = std::numeric_limits<std::int64_t>::max();
    return;
  }
  const Stake stake = pricing_.price(rung.amount, ladder::streets_of(rung.level));
  rung.stake = stake.cents;
  rung.min_balance = stake.min_balance;
  rung.hit_return = stake.hit_return;
  // The live run's table test: the stake of one of six streets.
  rung.within_street_limit = round2(rung.amount / ladder::six_street_stage) <= settings_.street_limit;
}

std::int32_t Ladder::find_or_add(Rung identity) {
  const std::uint64_t key = key_of(identity);
  if (auto found = ids_.find(key); found != ids_.end()) return found->second;
  Rung rung;
  rung.level = identity.level;
  rung.streets = identity.streets;
  rung.add_sixth_street = identity.add_sixth_street;
  rung.restarted = identity.restarted;
  rung.step = identity.step;
  price(rung);
  const auto id = static_cast<std::int32_t>(rungs_.size());
  rungs_.push_back(rung);
  ids_.emplace(key, id);
  return id;
}

std::int32_t Ladder::after_miss(std::int32_t id) {
  if (rungs_[static_cast<std::size_t>(id)].after_miss >= 0) return rungs_[static_cast<std::size_t>(id)].after_miss;
  const Rung from = rungs_[static_cast<std::size_t>(id)];
  Rung to;
  to.level = std::min(from.level + 1, above_six);
  to.add_sixth_street = from.add_sixth_street;
  if (!settings_.rules.live()) {
    to.streets = ladder::streets_of(to.level);
  } else {
    // Levels 2 to 5 add a street; level 6 adds one while the flag is set.
    const bool adds =
        to.level <= ladder::last_street_stage || (to.level == ladder::six_street_stage && from.add_sixth_street);
    to.streets = adds ? one_more_street(from.streets) : from.streets;
  }
  if (to.level == ladder::six_street_stage) {
    const ladder::Progression& row = settings_.rules.row();
    to.step = row.stake_rule == ladder::StakeRule::fibonacci ? static_cast<int>(row.start) : 0;
  } else if (to.level == above_six) {
    to.step = from.step + 1;  // one doubling, or the next Fibonacci position
    to.restarted = from.restarted;
  }
  const std::int32_t next = find_or_add(to);
  rungs_[static_cast<std::size_t>(id)].after_miss = next;
  return next;
}

// A hit that does not reach the last high.
std::int32_t Ladder::after_hit(std::int32_t id) {
  if (rungs_[static_cast<std::size_t>(id)].after_hit >= 0) return rungs_[static_cast<std::size_t>(id)].after_hit;
  const Rung from = rungs_[static_cast<std::size_t>(id)];
  Rung to = from;
  const bool live = settings_.rules.live();
  const ladder::Progression& row = settings_.rules.row();
  if (from.level < ladder::six_street_stage) {
    // The same stage runs again and, in the live run, adds a street.
    if (live) to.streets = one_more_street(from.streets);
  } else {
    if (row.after_hit == ladder::AfterHit::step_back) {
      to.step = from.step - 1;
    } else {
      to.restarted = true;
      to.step = 0;
    }
    // Six streets again: the live run adds the sixth street once more, unless the row plays it once.
    if (from.level == ladder::six_street_stage && from.add_sixth_street) {
      if (row.sixth_street_once)
        to.add_sixth_street = false;
      else if (live)
        to.streets = one_more_street(from.streets);
    }
  }
  const std::int32_t next = find_or_add(to);
  rungs_[static_cast<std::size_t>(id)].after_hit = next;
  return next;
}

}  // namespace trio_tempo::odds
