#include "profile.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <stdexcept>
#include <utility>

#include "ladder.hpp"

namespace trio_tempo::odds {
namespace {

// Where a run stands within its cycle: its rung and how far below its last
// high it is. What a spin does from here is the same at every last high;
// only whether the run may play on here depends on the high, through one
// threshold.
struct Local {
  std::int32_t rung;
  std::int64_t deficit;     // cents below the last high
  std::int64_t plays_from;  // the least last high at which a run here plays on (max: never)
  std::int64_t stake;
  double hit_chance;
  std::int64_t hit_gain;   // the new high's gain after a hit, when `hit_to` is `new_high`
  std::int64_t hit_steps;  // the same in steps of the lattice of balances
  std::int64_t deficit_steps;
  std::int32_t hit_to = unresolved, miss_to = unresolved;

  static constexpr std::int32_t unresolved = -1, new_high = -2;
};

// Every place within a cycle met so far, each numbered once.
class Locals {
 public:
  // `step`: the lattice of balances, on which every deficit and gain lies.
  Locals(Ladder& ladder, std::int64_t step) : ladder_(ladder), step_(step) {}

  std::size_t size() const noexcept { return locals_.size(); }
  const Local& operator[](std::int32_t id) const { return locals_[static_cast<std::size_t>(id)]; }

  std::int32_t find_or_add(std::int32_t rung_id, std::int64_t deficit) {
    const auto [at, added] = ids_.try_emplace(Key{rung_id, deficit}, static_cast<std::int32_t>(locals_.size()));
    if (!added) return at->second;
    const Rung& rung = ladder_[rung_id];
    Local local{rung_id,
                deficit,
                std::numeric_limits<std::int64_t>::max(),
                rung.stake,
                static_cast<double>(rung.covered_numbers) / wheel_pockets,
                0,
                0,
                in_steps(deficit)};
    if (rung.within_street_limit && rung.min_balance <= std::numeric_limits<std::int64_t>::max() - deficit)
      local.plays_from = rung.min_balance + deficit;
    locals_.push_back(local);
    return at->second;
  }

  // Resolves where a hit and a miss lead from `id`, once.
  const Local& resolved(std::int32_t id) {
    if (locals_[static_cast<std::size_t>(id)].miss_to != Local::unresolved) return (*this)[id];
    const std::int32_t rung_id = locals_[static_cast<std::size_t>(id)].rung;
    const std::int64_t deficit = locals_[static_cast<std::size_t>(id)].deficit;
    // Copied: finding the next rungs may add to the ladder.
    const Rung rung = ladder_[rung_id];
    const std::int64_t deficit_after_hit = deficit + rung.stake - rung.hit_return;
    std::int32_t hit_to = Local::new_high;
    if (deficit_after_hit > 0) hit_to = find_or_add(ladder_.after_hit(rung_id), deficit_after_hit);
    const std::int32_t miss_to = find_or_add(ladder_.after_miss(rung_id), deficit + rung.stake);
    Local& local = locals_[static_cast<std::size_t>(id)];
    local.hit_gain = -deficit_after_hit;
    local.hit_steps = hit_to == Local::new_high ? in_steps(local.hit_gain) : 0;
    local.hit_to = hit_to;
    local.miss_to = miss_to;
    return local;
  }

  double bytes() const { return static_cast<double>(locals_.size()) * bytes_per_local; }
  static constexpr double bytes_per_local = 2.0 * sizeof(Local) + 64;  // with its entry in the index

 private:
  std::int64_t in_steps(std::int64_t cents) const {
    if (cents % step_ != 0) throw std::logic_error("a run reached a balance off the lattice of the exact solve");
    return cents / step_;
  }

  struct Key {
    std::int32_t rung;
    std::int64_t deficit;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      std::uint64_t h = static_cast<std::uint64_t>(key.deficit) * 0x9E3779B97F4A7C15ull;
      h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.rung)) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<std::size_t>(h ^ (h >> 31));
    }
  };

  Ladder& ladder_;
  std::int64_t step_;
  std::vector<Local> locals_;
  std::unordered_map<Key, std::int32_t, KeyHash> ids_;
};

// The probability of every place within a cycle, for every last high, after
// t spins: one flat row of places per last high reached.
class Positions {
 public:
  explicit Positions(std::size_t highs) : rows_(highs), live_mark_(highs, 0) {}

  const std::vector<std::uint32_t>& live() const noexcept { return live_; }
  const std::vector<double>& row(std::uint32_t high) const { return rows_[high]; }
  double cells() const noexcept { return cells_; }

  // Adds `mass` at place `local` of last high `high`; `before_growing` is
  // told first how many cells the row takes besides those held now.
  template <class Check>
  void add(std::uint32_t high, std::int32_t local, double mass, std::size_t places, const Check& before_growing) {
    std::vector<double>& row = rows_[high];
    const auto at = static_cast<std::size_t>(local);
    if (at >= row.size()) {
      const std::size_t size = std::min(std::max(at + 1, 2 * row.size()), std::max(places, at + 1));
      // While the row moves, the old cells and the new ones are both held.
      before_growing(static_cast<double>(size));
      cells_ += static_cast<double>(size - row.size());
      row.reserve(size);
      row.resize(size, 0.0);
    }
    if (!live_mark_[high]) {
      live_mark_[high] = 1;
      live_.push_back(high);
    }
    row[at] += mass;
  }

  // Empties every row for the next spin, keeping its cells.
  void clear() {
    for (const std::uint32_t high : live_) {
      std::fill(rows_[high].begin(), rows_[high].end(), 0.0);
      live_mark_[high] = 0;
    }
    live_.clear();
  }

  void sort_live() { std::sort(live_.begin(), live_.end()); }

 private:
  std::vector<std::vector<double>> rows_;
  std::vector<std::uint8_t> live_mark_;
  std::vector<std::uint32_t> live_;
  double cells_ = 0;
};

// The distribution of the balance after some spins, for the fan: ended runs
// (kept from spin to spin) and running ones (this spin's only), on the
// lattice of balances the runs can have, summed in blocks for a quick search.
class BalanceLattice {
 public:
  BalanceLattice(std::int64_t low, std::int64_t step, std::size_t count)
      : low_(low),
        step_(step),
        ended_(count, 0.0),
        running_(count, 0.0),
        ended_blocks_(count / block + 1, 0.0),
        running_blocks_(count / block + 1, 0.0) {}

  static double bytes_for(std::size_t count) { return 2.0 * 8 * static_cast<double>(count) * (1 + 1.0 / block); }
  double bytes() const { return bytes_for(ended_.size()); }

  void add_ended(std::int64_t balance, double mass) {
    const std::size_t i = index(balance);
    ended_[i] += mass;
    ended_blocks_[i / block] += mass;
    ended_total_ += mass;
  }

  void add_running(std::int64_t balance, double mass) { add_running_at(index(balance), mass); }

  // The index of `balance` on the lattice, in steps from its lowest balance.
  std::int64_t steps_of(std::int64_t balance) const { return static_cast<std::int64_t>(index(balance)); }

  void add_running_at(std::size_t i, double mass) {
    if (i >= running_.size()) throw std::logic_error("a run reached a balance off the lattice of the exact solve");
    if (running_[i] == 0) touched_.push_back(i);
    running_[i] += mass;
    running_blocks_[i / block] += mass;
    running_total_ += mass;
  }

  void clear_running() {
    for (const std::size_t i : touched_) running_[i] = 0, running_blocks_[i / block] = 0;
    touched_.clear();
    running_total_ = 0;
  }

  double total() const noexcept { return ended_total_ + running_total_; }

  // The smallest balance at which the distribution function reaches `threshold`.
  std::int64_t first_reaching(double threshold) const {
    double reached = 0;
    std::size_t last_with_mass = 0;
    for (std::size_t b = 0; b < ended_blocks_.size(); ++b) {
      const double in_block = ended_blocks_[b] + running_blocks_[b];
      if (in_block == 0) continue;
      const std::size_t end = std::min((b + 1) * block, ended_.size());
      if (reached + in_block >= threshold) {
        for (std::size_t i = b * block; i < end; ++i) {
          const double mass = ended_[i] + running_[i];
          if (mass == 0) continue;
          last_with_mass = i;
          reached += mass;
          if (reached >= threshold) return balance(i);
        }
        return balance(last_with_mass);  // the block's sum rounded above its parts
      }
      reached += in_block;
      for (std::size_t i = end; i-- > b * block;) {
        if (ended_[i] + running_[i] != 0) {
          last_with_mass = i;
          break;
        }
      }
    }
    return balance(last_with_mass);  // the whole rounded short of the threshold
  }

 private:
  static constexpr std::size_t block = 1024;

  std::size_t index(std::int64_t balance) const {
    const std::int64_t offset = balance - low_;
    if (offset < 0 || offset % step_ != 0 || static_cast<std::size_t>(offset / step_) >= ended_.size())
      throw std::logic_error("a run reached a balance off the lattice of the exact solve");
    return static_cast<std::size_t>(offset / step_);
  }
  std::int64_t balance(std::size_t index) const { return low_ + static_cast<std::int64_t>(index) * step_; }

  std::int64_t low_, step_;
  std::vector<double> ended_, running_, ended_blocks_, running_blocks_;
  std::vector<std::size_t> touched_;
  double ended_total_ = 0, running_total_ = 0;
};

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// What one cell of the rows costs, in the rows of this spin and the next;
// what the survival and the fan keep for one spin.
constexpr double bytes_per_cell = sizeof(double);
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

class Stepper {
 public:
  Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
          const std::vector<std::pair<std::int64_t, std::int64_t>>& played);

  void run(Profile& profile);

 private:
  void enter(std::int32_t local, std::uint32_t high_index, std::int64_t high, double mass);
  void enter_new_high(std::int64_t high_index, std::int64_t high, double mass);
  void play(std::uint32_t high_index, std::int32_t local, double mass);
  double gather_running();
  std::array<std::int64_t, 5> fan_at_now();
  void need_memory(double more_cells) const;
  std::int64_t high_at(std::uint32_t index) const {
    return lowest_high_ + static_cast<std::int64_t>(index) * high_step_;
  }

  Ladder ladder_;
  Work& work_;
  std::int64_t step_;  // of the lattice of balances, and of last highs
  BalanceLattice lattice_;
  double lattice_bytes_;
  Locals locals_;
  std::int32_t start_local_;
  std::int64_t lowest_high_, high_step_;
  std::int64_t highs_;  // last highs on the lattice below the goal
  Positions now_, next_;
  std::size_t spins_ = 0;
};

// The lattice: every balance is the start plus whole multiples of the
// stakes and returns played, and lies between the lowest final balance (a
// run can always miss on to a stop below where it is) and the goal.
BalanceLattice lattice_for(const Ladder& ladder, std::int64_t step, const FinalBalances& finals, Work& work) {
  const std::int64_t low = finals.begin()->first;
  const std::int64_t high = std::max(finals.rbegin()->first, ladder.goal_cents());
  const auto count = static_cast<std::size_t>((high - low) / step + 1);
  work.need(BalanceLattice::bytes_for(count), "the lattice of balances", 16);
  return BalanceLattice(low, step, count);
}

std::int64_t lattice_step(const Ladder& ladder, const FinalBalances& finals,
                          const std::vector<std::pair<std::int64_t, std::int64_t>>& played) {
  const std::int64_t start = ladder.start_cents();
  std::int64_t step = 0;
  for (const auto& [stake, hit_return] : played) step = gcd(gcd(step, stake), hit_return);
  for (const auto& entry : finals) step = gcd(step, entry.first - start);
  return step == 0 ? 1 : step;
}

// Every last high a running run can have lies on the lattice from the start
// up to, not including, the goal.
std::size_t high_count(const Ladder& ladder, std::int64_t step) {
  const std::int64_t span = ladder.goal_cents() - ladder.start_cents();
  return span <= 0 ? 0 : static_cast<std::size_t>((span + step - 1) / step);
}

Stepper::Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& played)
    : ladder_(settings),
      work_(work),
      step_(lattice_step(ladder_, finals, played)),
      lattice_(lattice_for(ladder_, step_, finals, work)),
      lattice_bytes_(lattice_.bytes()),
      locals_(ladder_, step_),
      start_local_(locals_.find_or_add(ladder_.first(), 0)),
      lowest_high_(ladder_.start_cents()),
      high_step_(step_),
      highs_(static_cast<std::int64_t>(high_count(ladder_, high_step_))),
      now_(static_cast<std::size_t>(highs_)),
      next_(static_cast<std::size_t>(highs_)) {
  work_.need(lattice_bytes_ + 2.0 * 32 * static_cast<double>(highs_), "the last highs", 64);
}

void Stepper::need_memory(double more_cells) const {
  const double cells = now_.cells() + next_.cells() + more_cells;
  work_.need(cells * bytes_per_cell + locals_.bytes() + static_cast<double>(spins_) * bytes_per_spin + lattice_bytes_,
             "the runs' positions after one spin", bytes_per_cell);
}

// A run arriving at a place with a last high: it plays on or stops.
void Stepper::enter(std::int32_t id, std::uint32_t high_index, std::int64_t high, double mass) {
  const Local& local = locals_[id];
  if (high < local.plays_from) {
    lattice_.add_ended(high - local.deficit, mass);
    return;
  }
  if (mass == 0) return;
  next_.add(high_index, id, mass, locals_.size(), [&](double more) { need_memory(more); });
}

void Stepper::enter_new_high(std::int64_t high_index, std::int64_t high, double mass) {
  if (high >= ladder_.goal_cents()) {
    lattice_.add_ended(high, mass);
    return;
  }
  if (high_index < 0 || high_index >= highs_ || high_at(static_cast<std::uint32_t>(high_index)) != high)
    throw std::logic_error("a run reached a last high off the lattice of the exact solve");
  enter(start_local_, static_cast<std::uint32_t>(high_index), high, mass);
}

void Stepper::play(std::uint32_t high_index, std::int32_t id, double mass) {
  const std::int64_t high = high_at(high_index);
  const Local local = locals_.resolved(id);
  if (local.hit_to == Local::new_high)
    enter_new_high(static_cast<std::int64_t>(high_index) + local.hit_steps, high + local.hit_gain,
                   mass * local.hit_chance);
  else
    enter(local.hit_to, high_index, high, mass * local.hit_chance);
  enter(local.miss_to, high_index, high, mass * (1.0 - local.hit_chance));
}

// Puts this spin's running runs on the lattice; returns their weight.
double Stepper::gather_running() {
  lattice_.clear_running();
  double going = 0;
  for (const std::uint32_t h : now_.live()) {
    const std::int64_t at_high = lattice_.steps_of(high_at(h));
    const std::vector<double>& row = now_.row(h);
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i] == 0) continue;
      going += row[i];
      lattice_.add_running_at(static_cast<std::size_t>(at_high - locals_[static_cast<std::int32_t>(i)].deficit_steps),
                              row[i]);
    }
    work_.tick(row.size());
  }
  return going;
}

std::array<std::int64_t, 5> Stepper::fan_at_now() {
  const double total = lattice_.total();
  std::array<std::int64_t, 5> fan{};
  for (std::size_t q = 0; q < fan.size(); ++q) fan[q] = lattice_.first_reaching(fan_quantiles[q] * total);
  return fan;
}

void Stepper::run(Profile& profile) {
  const std::int64_t start = ladder_.start_cents();
  next_.clear();
  enter_new_high(0, start, 1.0);
  for (;;) {
    std::swap(now_, next_);
    next_.clear();
    now_.sort_live();
    const double going = gather_running();
    work_.set_done(1.0 - going);
    profile.survival.push_back(going);
    profile.fan.push_back(fan_at_now());
    work_.tick(1024);
    if (going < survival_cutoff) break;
    ++spins_;
    for (const std::uint32_t h : now_.live()) {
      const std::vector<double>& row = now_.row(h);
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == 0) continue;
        play(h, static_cast<std::int32_t>(i), row[i]);
        work_.tick(16);
      }
    }
  }
  profile.truncated = profile.survival.back();
}

// The largest stake a run places: P(at most s) for every stake s played is
// the probability of never being about to place a larger one, an exact
// solve with the stake capped at s. Differences below `rounding` are a
// stake that is never the largest.
std::vector<std::pair<std::int64_t, double>> largest_stakes(const Settings& settings, Work& work,
                                                            std::vector<std::pair<std::int64_t, std::int64_t>> played) {
  std::vector<std::int64_t> stakes;
  for (const auto& entry : played) stakes.push_back(entry.first);
  std::sort(stakes.begin(), stakes.end());
  stakes.erase(std::unique(stakes.begin(), stakes.end()), stakes.end());
  std::vector<std::pair<std::int64_t, double>> largest;
  if (stakes.empty()) return {{0, 1.0}};  // no run places a stake
  constexpr double rounding = 1e-14;
  double below = 0;
  for (std::size_t k = 0; k < stakes.size(); ++k) {
    double at_most = 1.0;
    if (k + 1 < stakes.size()) {
      work.set_phase(0.3 + 0.2 * static_cast<double>(k) / static_cast<double>(stakes.size()),
                     0.2 / static_cast<double>(stakes.size()));
      double over = 0;
      SolveExtras capped;
      capped.stake_cap = stakes[k];
      capped.over_cap = &over;
      solve(settings, work, capped);
      at_most = 1.0 - over;
    }
    if (at_most - below > rounding) largest.emplace_back(stakes[k], at_most - below);
    below = at_most;
  }
  return largest;
}

}  // namespace

Profile profile(const Settings& settings, Work& work) {
  Profile result;
  FinalBalances finals;
  std::vector<std::pair<std::int64_t, std::int64_t>> played;
  SolveExtras extras;
  extras.finals = &finals;
  extras.played = &played;
  work.set_phase(0.0, 0.3);
  result.odds = solve(settings, work, extras);
  result.final_balance.assign(finals.begin(), finals.end());
  result.max_stake = largest_stakes(settings, work, played);
  work.set_phase(0.5, 0.5);
  Stepper(settings, work, finals, played).run(result);
  return result;
}

}  // namespace trio_tempo::odds
