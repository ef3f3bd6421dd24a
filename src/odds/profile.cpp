#include "profile.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <stdexcept>
#include <utility>

#include "ladder.hpp"

namespace trio_tempo::odds {
namespace {

// Out of line, to keep the spin's inner loop small.
[[noreturn]] void off_the_lattice() {
  throw std::logic_error("a run reached a balance off the lattice of the exact solve");
}

// Every place within a cycle met so far (a rung, and how far below its last
// high the run is), each numbered once in the order the runs first reach
// it. What a spin does from a place is the same at every last high; only
// whether a run arriving there plays on depends on the high, through one
// threshold. The spin's inner loop reads two flat arrays: how a place moves
// on, and what arriving at it means.
class Places {
 public:
  static constexpr std::int32_t unresolved = -1, new_high = -2;

  // Where a hit and a miss lead from a place, with their chances.
  struct Move {
    double hit_chance = 0;
    double miss_chance = 0;  // 1 - hit_chance, as a run's spin works it out
    std::int32_t hit_to = unresolved;
    std::int32_t miss_to = unresolved;
    std::int32_t hit_steps = 0;  // when `hit_to` is `new_high`: the new high's index less the old one's
  };
  // A run arriving at a place with the last high of index h plays on from
  // there when h >= plays_from, and ends at a balance `deficit_steps` steps
  // of the lattice below its high otherwise.
  struct Arrival {
    std::int32_t plays_from;
    std::int32_t deficit_steps;
  };

  // `step`: the lattice of balances, on which every deficit and gain lies;
  // the last highs are `lowest_high` and the next `highs` - 1 of it.
  Places(Ladder& ladder, std::int64_t step, std::int64_t lowest_high, std::int64_t highs)
      : ladder_(ladder), step_(step), lowest_high_(lowest_high), highs_(highs) {}

  std::size_t size() const noexcept { return moves_.size(); }
  const Move* moves() const noexcept { return moves_.data(); }
  const Arrival* arrivals() const noexcept { return arrivals_.data(); }
  // The largest gain of a hit that makes a new high from a place worked out, in steps.
  std::int32_t largest_hit_steps() const noexcept { return largest_hit_steps_; }
  std::int32_t largest_deficit_steps() const noexcept { return largest_deficit_steps_; }
  bool resolved(std::int32_t id) const { return moves_[static_cast<std::size_t>(id)].miss_to != unresolved; }

  std::int32_t find_or_add(std::int32_t rung_id, std::int64_t deficit) {
    const auto [at, added] = ids_.try_emplace(Key{rung_id, deficit}, static_cast<std::int32_t>(moves_.size()));
    if (!added) return at->second;
    const Rung& rung = ladder_[rung_id];
    std::int64_t plays_from = std::numeric_limits<std::int64_t>::max();  // the least last high, in cents
    if (rung.within_street_limit && rung.min_balance <= std::numeric_limits<std::int64_t>::max() - deficit)
      plays_from = rung.min_balance + deficit;
    Move move;
    move.hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
    move.miss_chance = 1.0 - move.hit_chance;
    moves_.push_back(move);
    arrivals_.push_back(Arrival{high_index_from(plays_from), in_steps(deficit)});
    largest_deficit_steps_ = std::max(largest_deficit_steps_, arrivals_.back().deficit_steps);
    rungs_.push_back(rung_id);
    deficits_.push_back(deficit);
    return at->second;
  }

  // Works out where a hit and a miss lead from `id`, once.
  void resolve(std::int32_t id) {
    const auto at = static_cast<std::size_t>(id);
    const std::int64_t deficit = deficits_[at];
    // Copied: finding the next rungs may add to the ladder.
    const std::int32_t rung_id = rungs_[at];
    const Rung rung = ladder_[rung_id];
    const std::int64_t deficit_after_hit = deficit + rung.stake - rung.hit_return;
    std::int32_t hit_to = new_high;
    if (deficit_after_hit > 0) hit_to = find_or_add(ladder_.after_hit(rung_id), deficit_after_hit);
    const std::int32_t miss_to = find_or_add(ladder_.after_miss(rung_id), deficit + rung.stake);
    // Place 0, the start of a cycle, lies at its high: no move within a cycle leads back to it.
    if (hit_to == 0 || miss_to == 0) throw std::logic_error("a run came back to the start of its cycle within it");
    Move& move = moves_[at];
    move.hit_steps = hit_to == new_high ? in_steps(-deficit_after_hit) : 0;
    largest_hit_steps_ = std::max(largest_hit_steps_, move.hit_steps);
    move.hit_to = hit_to;
    move.miss_to = miss_to;
  }

  double bytes() const { return static_cast<double>(size()) * bytes_per_place; }
  static constexpr double bytes_per_place =
      2.0 * (sizeof(Move) + sizeof(Arrival) + sizeof(std::int32_t) + sizeof(std::int64_t)) + 64;  // with the index

 private:
  // Steps of the lattice, within what the lattice of balances can hold.
  std::int32_t in_steps(std::int64_t cents) const {
    if (cents % step_ != 0 || cents / step_ > std::numeric_limits<std::int32_t>::max() ||
        cents / step_ < -std::numeric_limits<std::int32_t>::max())
      off_the_lattice();
    return static_cast<std::int32_t>(cents / step_);
  }

  // The least index of a last high at or above `cents`; `highs_` when none is.
  std::int32_t high_index_from(std::int64_t cents) const {
    if (cents <= lowest_high_ || highs_ == 0) return 0;
    if (cents > lowest_high_ + (highs_ - 1) * step_) return static_cast<std::int32_t>(highs_);
    return static_cast<std::int32_t>((cents - lowest_high_ + step_ - 1) / step_);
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
  std::int64_t step_, lowest_high_, highs_;
  std::int32_t largest_hit_steps_ = 0, largest_deficit_steps_ = 0;
  std::vector<Move> moves_;
  std::vector<Arrival> arrivals_;
  std::vector<std::int32_t> rungs_;
  std::vector<std::int64_t> deficits_;
  std::unordered_map<Key, std::int32_t, KeyHash> ids_;
};

// The runs still going after some spins: for every last high that holds a
// share of them, in increasing order, the places that do, in increasing
// order, with their probability. Only cells that hold mass are kept; the
// arrays keep their length from spin to spin (`cells` of them are in use).
struct Rows {
  std::vector<std::int32_t> highs;  // by index
  std::vector<std::size_t> ends;    // of each high's cells
  std::vector<std::int32_t> places;
  std::vector<double> masses;
  std::size_t cells = 0;

  void clear() {
    highs.clear();
    ends.clear();
    cells = 0;
  }
  double bytes() const {
    return 12.0 * static_cast<double>(places.size()) + 12.0 * static_cast<double>(highs.capacity());
  }
};

// Probability on the lattice of balances, summed by balance, by block of
// balances (for a quick search) and in all, each sum in the order its parts
// arrive. Additions go through an `Adder`, which holds the running sums
// while it is used (they are written back by `take_back`).
class Masses {
 public:
  static constexpr std::size_t block = 1024;

  explicit Masses(std::size_t count) : cells_(count, 0.0), blocks_(count / block + 1, 0.0) {}

  // Adds one mass after another; the sum of the block last added to and the
  // total stay in registers meanwhile.
  class Adder {
   public:
    // `index`: of the balance on the lattice, in steps from its lowest balance.
    void add(std::int64_t index, double mass) {
      if (static_cast<std::uint64_t>(index) >= count_) off_the_lattice();
      const auto i = static_cast<std::size_t>(index);
      cells_[i] += mass;
      if (i / block != block_) {
        blocks_[block_] = block_sum_;
        block_ = i / block;
        block_sum_ = blocks_[block_];
      }
      block_sum_ += mass;
      total_ += mass;
    }

   private:
    friend class Masses;
    explicit Adder(Masses& masses)
        : cells_(masses.cells_.data()),
          blocks_(masses.blocks_.data()),
          count_(masses.cells_.size()),
          total_(masses.total_),
          block_sum_(masses.blocks_[0]) {}

    double* cells_;
    double* blocks_;
    std::size_t count_;
    double total_;
    std::size_t block_ = 0;
    double block_sum_;
  };

  Adder adder() { return Adder(*this); }
  void take_back(const Adder& adder) {
    blocks_[adder.block_] = adder.block_sum_;
    total_ = adder.total_;
  }

  std::size_t size() const noexcept { return cells_.size(); }
  double total() const noexcept { return total_; }
  double cell(std::size_t i) const { return cells_[i]; }
  double block_sum(std::size_t b) const { return blocks_[b]; }
  std::size_t blocks() const noexcept { return blocks_.size(); }

  // Empties the cells [low, high], where every addition went.
  void clear(std::int64_t low, std::int64_t high) {
    if (low <= high) {
      std::fill(cells_.begin() + low, cells_.begin() + high + 1, 0.0);
      std::fill(blocks_.begin() + low / static_cast<std::int64_t>(block),
                blocks_.begin() + high / static_cast<std::int64_t>(block) + 1, 0.0);
    }
    total_ = 0;
  }

 private:
  std::vector<double> cells_, blocks_;
  double total_ = 0;
};

// The distribution of the balance after some spins, for the fan: ended runs
// (kept from spin to spin) and running ones (this spin's only), on the
// lattice of balances the runs can have.
class BalanceLattice {
 public:
  BalanceLattice(std::int64_t low, std::int64_t step, std::size_t count)
      : ended(count), running(count), low_(low), step_(step) {}

  Masses ended;    // the runs ended so far
  Masses running;  // the runs going after this spin

  static double bytes_for(std::size_t count) {
    return 2.0 * 8 * static_cast<double>(count) * (1 + 1.0 / Masses::block);
  }
  double bytes() const { return bytes_for(ended.size()); }

  // The index of `balance` on the lattice, in steps from its lowest balance.
  std::int64_t index_of(std::int64_t balance) const {
    const std::int64_t offset = balance - low_;
    if (offset < 0 || offset % step_ != 0 || static_cast<std::size_t>(offset / step_) >= ended.size())
      off_the_lattice();
    return offset / step_;
  }

  double total() const noexcept { return ended.total() + running.total(); }

  // The smallest balance at which the distribution function reaches `threshold`.
  std::int64_t first_reaching(double threshold) const {
    constexpr std::size_t block = Masses::block;
    double reached = 0;
    std::size_t last_with_mass = 0;
    for (std::size_t b = 0; b < ended.blocks(); ++b) {
      const double in_block = ended.block_sum(b) + running.block_sum(b);
      if (in_block == 0) continue;
      const std::size_t end = std::min((b + 1) * block, ended.size());
      if (reached + in_block >= threshold) {
        for (std::size_t i = b * block; i < end; ++i) {
          const double mass = ended.cell(i) + running.cell(i);
          if (mass == 0) continue;
          last_with_mass = i;
          reached += mass;
          if (reached >= threshold) return balance(i);
        }
        return balance(last_with_mass);  // the block's sum rounded above its parts
      }
      reached += in_block;
      for (std::size_t i = end; i-- > b * block;) {
        if (ended.cell(i) + running.cell(i) != 0) {
          last_with_mass = i;
          break;
        }
      }
    }
    return balance(last_with_mass);  // the whole rounded short of the threshold
  }

 private:
  std::int64_t balance(std::size_t index) const { return low_ + static_cast<std::int64_t>(index) * step_; }

  std::int64_t low_, step_;
};

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// What the survival and the fan keep for one spin.
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

// Pushes the runs still going forward one spin at a time. A spin reads the
// rows of the runs going after t spins, one last high after another in
// increasing order, and writes those after t + 1 spins in the same order:
// a run stays at its high or moves up to a new one, so the row of a high is
// complete once every high up to it has been played, and is put on the
// lattice of balances (for the survival and the fan) as it is written. A
// row is played into one dense row of places (`scratch_`) and kept as its
// cells that hold mass; the start of a cycle, reached from lower highs, is
// summed apart for every high (`start_mass_`). Every cell sums what reaches
// it in the order it arrives: the order of the rows, of their places, and
// of a hit before a miss.
class Stepper {
 public:
  Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
          const std::vector<std::pair<std::int64_t, std::int64_t>>& played);

  // Follows the runs until fewer than `until` of them are still going.
  void run(Profile& profile, double until);

 private:
  void spin();
  void play_row(std::int32_t high, std::size_t begin, std::size_t end);
  void write_rows_below(std::int64_t limit);
  void write_row(std::int32_t high);
  void reserve_cells(std::size_t cells);
  std::array<std::int64_t, 5> fan_at_now();
  void need_memory(double more_bytes) const;

  Ladder ladder_;
  Work& work_;
  std::int64_t step_;  // of the lattice of balances, and of last highs
  BalanceLattice lattice_;
  double lattice_bytes_;
  std::int64_t highs_;  // last highs on the lattice below the goal, from the start up
  std::int64_t start_on_lattice_;
  Places places_;
  Rows now_, next_;
  std::vector<double> scratch_;  // by place: the row of the high being played, after the spin
  std::int32_t scratch_low_ = std::numeric_limits<std::int32_t>::max(), scratch_high_ = -1;  // its places written
  std::vector<double> start_mass_;  // by high: the start of its cycle, after the spin
  std::int64_t written_below_ = 0;  // every row below this high is written
  // The running runs' balances on the lattice lie between these.
  std::int64_t running_low_ = std::numeric_limits<std::int64_t>::max(), running_high_ = -1;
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
      highs_(static_cast<std::int64_t>(high_count(ladder_, step_))),
      start_on_lattice_(lattice_.index_of(ladder_.start_cents())),
      places_(ladder_, step_, ladder_.start_cents(), highs_) {
  // Highs are numbered in 32 bits: 2**31 of them would take 16 GiB for their starts alone.
  if (highs_ > std::numeric_limits<std::int32_t>::max())
    throw MemoryLimitExceeded("these settings reach more last highs than the profile can follow (2**31)");
  work_.need(lattice_bytes_ + 8.0 * static_cast<double>(highs_), "the last highs", 8);
  start_mass_.assign(static_cast<std::size_t>(highs_), 0.0);
  if (places_.find_or_add(ladder_.first(), 0) != 0) throw std::logic_error("the start of a cycle is not place 0");
}

void Stepper::need_memory(double more_bytes) const {
  work_.need(now_.bytes() + next_.bytes() + more_bytes + places_.bytes() +
                 8.0 * static_cast<double>(scratch_.capacity()) + static_cast<double>(spins_) * bytes_per_spin +
                 lattice_bytes_ + 8.0 * static_cast<double>(highs_),
             "the runs' positions after one spin", 12);
}

// Plays the cells [begin, end) of the rows of now, all at the high of index
// `high`, one spin on.
void Stepper::play_row(std::int32_t high, std::size_t begin, std::size_t end) {
  if (scratch_.size() < places_.size()) {
    need_memory(8.0 * static_cast<double>(places_.size()));
    scratch_.resize(places_.size(), 0.0);
  }
  const Places::Move* const moves = places_.moves();
  const Places::Arrival* const arrivals = places_.arrivals();
  const std::int32_t start_plays_from = arrivals[0].plays_from;
  double* const scratch = scratch_.data();
  double* const start_mass = start_mass_.data();
  const std::int32_t* const places = now_.places.data();
  const double* const masses = now_.masses.data();
  const std::int64_t high_on_lattice = start_on_lattice_ + high;
  Masses::Adder ended = lattice_.ended.adder();
  std::int32_t low = scratch_low_, top = scratch_high_;
  // A run arriving at `place` within the cycle: it plays on or stops there.
  const auto arrive = [&](std::int32_t place, double mass) {
    const Places::Arrival arrival = arrivals[place];
    if (high < arrival.plays_from) {
      ended.add(high_on_lattice - arrival.deficit_steps, mass);
      return;
    }
    scratch[place] += mass;
    low = std::min(low, place);
    top = std::max(top, place);
  };
  // A run reaching a new high: it meets the goal there, or starts a cycle,
  // which it plays or stops at once.
  const std::int64_t highs = highs_, start_on_lattice = start_on_lattice_;
  const auto reach_new_high = [&](std::int64_t index, double mass) {
    if (index >= highs || index < start_plays_from) {
      ended.add(start_on_lattice + index, mass);
      return;
    }
    start_mass[index] += mass;
  };
  const std::int32_t* const last = places + end;
  const double* mass_at = masses + begin;
  for (const std::int32_t* place_at = places + begin; place_at != last; ++place_at, ++mass_at) {
    const double mass = *mass_at;
    const Places::Move& move = moves[*place_at];
    const double hit = mass * move.hit_chance, miss = mass * move.miss_chance;
    if (move.hit_to == Places::new_high)
      reach_new_high(static_cast<std::int64_t>(high) + move.hit_steps, hit);
    else
      arrive(move.hit_to, hit);
    arrive(move.miss_to, miss);
  }
  lattice_.ended.take_back(ended);
  scratch_low_ = low;
  scratch_high_ = top;
  work_.tick(16 * (end - begin));
}

// Room for `cells` cells in the rows after the spin.
void Stepper::reserve_cells(std::size_t cells) {
  if (cells <= next_.places.size()) return;
  const std::size_t more = std::max({cells, std::size_t{1024}, 2 * next_.places.size()});
  // While the arrays move, the old cells and the new ones are both held.
  need_memory(12.0 * static_cast<double>(more));
  next_.places.resize(more);
  next_.masses.resize(more);
}

// Writes the row of the high of index `high` after the spin, and puts it on
// the lattice: the start of its cycle, then what the scratch row holds. A
// place met for the first time is worked out here, in the order in which
// the next spin plays its cells.
void Stepper::write_row(std::int32_t high) {
  const auto at = static_cast<std::size_t>(high);
  const std::size_t written = scratch_high_ >= scratch_low_ ? std::size_t(scratch_high_ - scratch_low_) + 1 : 0;
  if (start_mass_[at] == 0 && written == 0) return;
  reserve_cells(next_.cells + written + 1);
  std::int32_t* const places = next_.places.data();
  double* const masses = next_.masses.data();
  const Places::Arrival* arrivals = places_.arrivals();
  const std::int64_t high_on_lattice = start_on_lattice_ + high;
  Masses::Adder running = lattice_.running.adder();
  const std::size_t first = next_.cells;
  std::size_t cell = first;
  const auto keep = [&](std::int32_t place, double mass) {
    if (!places_.resolved(place)) {
      places_.resolve(place);
      arrivals = places_.arrivals();
    }
    places[cell] = place;
    masses[cell] = mass;
    running.add(high_on_lattice - arrivals[place].deficit_steps, mass);
    ++cell;
  };
  if (start_mass_[at] != 0) keep(0, std::exchange(start_mass_[at], 0.0));
  // Without a branch on whether a cell holds mass: an empty one is written
  // and then written over, and adds nothing at the high itself.
  for (std::int32_t place = scratch_low_; place <= scratch_high_; ++place) {
    const double mass = std::exchange(scratch_[static_cast<std::size_t>(place)], 0.0);
    const bool holds = mass != 0;
    if (holds && !places_.resolved(place)) {
      places_.resolve(place);
      arrivals = places_.arrivals();
    }
    places[cell] = place;
    masses[cell] = mass;
    running.add(holds ? high_on_lattice - arrivals[place].deficit_steps : high_on_lattice, mass);
    cell += holds;
  }
  lattice_.running.take_back(running);
  running_low_ = std::min(running_low_, high_on_lattice - places_.largest_deficit_steps());
  running_high_ = std::max(running_high_, high_on_lattice);
  work_.tick(4 * written);
  scratch_low_ = std::numeric_limits<std::int32_t>::max();
  scratch_high_ = -1;
  if (cell == first) return;
  next_.cells = cell;
  if (next_.highs.size() == next_.highs.capacity()) {
    const std::size_t more = std::max<std::size_t>(256, 2 * next_.highs.capacity());
    need_memory(12.0 * static_cast<double>(more));
    next_.highs.reserve(more);
    next_.ends.reserve(more);
  }
  next_.highs.push_back(high);
  next_.ends.push_back(cell);
}

// Writes the rows of the highs from `written_below_` up to `limit` that
// are reached only at the start of their cycle.
void Stepper::write_rows_below(std::int64_t limit) {
  for (std::int64_t high = written_below_; high < limit; ++high) {
    if (start_mass_[static_cast<std::size_t>(high)] != 0) write_row(static_cast<std::int32_t>(high));
  }
  written_below_ = std::max(written_below_, limit);
}

void Stepper::spin() {
  std::swap(now_, next_);
  next_.clear();
  // Every running run's balance lies at most the largest deficit below its high.
  lattice_.running.clear(std::max<std::int64_t>(0, running_low_), running_high_);
  running_low_ = std::numeric_limits<std::int64_t>::max();
  running_high_ = -1;
  // Every run going is at one of the highs of the rows, or moves up from one.
  written_below_ = now_.highs.empty() ? highs_ : now_.highs.front();
  std::size_t begin = 0;
  for (std::size_t r = 0; r < now_.highs.size(); ++r) {
    const std::int32_t high = now_.highs[r];
    write_rows_below(high);
    play_row(high, begin, now_.ends[r]);
    write_row(high);
    written_below_ = high + 1;
    begin = now_.ends[r];
  }
  if (!now_.highs.empty())
    write_rows_below(std::min<std::int64_t>(highs_, std::int64_t{now_.highs.back()} + places_.largest_hit_steps() + 1));
}

std::array<std::int64_t, 5> Stepper::fan_at_now() {
  const double total = lattice_.total();
  std::array<std::int64_t, 5> fan{};
  for (std::size_t q = 0; q < fan.size(); ++q) fan[q] = lattice_.first_reaching(fan_quantiles[q] * total);
  return fan;
}

void Stepper::run(Profile& profile, double until) {
  // The start: the goal met at once, or the first cycle, played or stopped at once.
  Masses::Adder ended = lattice_.ended.adder();
  if (highs_ == 0 || 0 < places_.arrivals()[0].plays_from)
    ended.add(start_on_lattice_, 1.0);
  else
    start_mass_[0] = 1.0;
  lattice_.ended.take_back(ended);
  write_rows_below(std::min<std::int64_t>(highs_, 1));
  for (;;) {
    const double going = lattice_.running.total();
    work_.set_done(1.0 - going);
    profile.survival.push_back(going);
    profile.fan.push_back(fan_at_now());
    work_.tick(1024);
    if (going < until) break;
    ++spins_;
    spin();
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

// Steps the runs of `settings` until fewer than `until` are still going,
// after the solve that gives the odds and the final balances; the largest
// stake too when asked.
Profile follow(const Settings& settings, Work& work, bool largest_stake, double until) {
  Profile result;
  FinalBalances finals;
  std::vector<std::pair<std::int64_t, std::int64_t>> played;
  SolveExtras extras;
  extras.finals = &finals;
  extras.played = &played;
  work.set_phase(0.0, 0.3);
  result.odds = solve(settings, work, extras);
  result.final_balance.assign(finals.begin(), finals.end());
  if (largest_stake) result.max_stake = largest_stakes(settings, work, played);
  // The rest of the progress goes with the share of the runs ended, up to 1 - `until`.
  const double from = largest_stake ? 0.5 : 0.3;
  work.set_phase(from, (1.0 - from) / (1.0 - until));
  Stepper(settings, work, finals, played).run(result, until);
  return result;
}

}  // namespace

Profile profile(const Settings& settings, Work& work) { return follow(settings, work, true, survival_cutoff); }

Profile summary(const Settings& settings, Work& work) {
  Profile result = follow(settings, work, false, 0.5);
  result.fan.clear();
  return result;
}

}  // namespace trio_tempo::odds
