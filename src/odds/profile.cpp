#include "profile.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "compensated.hpp"
#include "ladder.hpp"
#include "threads.hpp"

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

// The distribution of the balance after some spins, for the fan: the runs
// ended so far and the runs going after this spin, by balance on the lattice
// of balances the runs can have, with the sums of each block of balances
// (for a quick search). A block is summed by one task of a spin, so the
// sums do not depend on the threads.
class BalanceLattice {
 public:
  static constexpr std::size_t block = 256;

  BalanceLattice(std::int64_t low, std::int64_t step, std::size_t count)
      : ended_(count, 0.0),
        running_(count, 0.0),
        ended_sums_(blocks_for(count), 0.0),
        running_sums_(blocks_for(count), 0.0),
        low_(low),
        step_(step) {}

  static std::size_t blocks_for(std::size_t count) { return (count + block - 1) / block; }
  static double bytes_for(std::size_t count) { return 2.0 * 8 * static_cast<double>(count) * (1 + 1.0 / block); }

  std::size_t size() const noexcept { return ended_.size(); }
  std::size_t blocks() const noexcept { return ended_sums_.size(); }
  double* ended() noexcept { return ended_.data(); }
  double* running() noexcept { return running_.data(); }

  // Sums the block `b` anew, once its cells are complete.
  void sum_block(std::size_t b) {
    const std::size_t end = std::min((b + 1) * block, size());
    double ended = 0, running = 0;
    for (std::size_t i = b * block; i < end; ++i) {
      ended += ended_[i];
      running += running_[i];
    }
    ended_sums_[b] = ended;
    running_sums_[b] = running;
  }

  // The index of `balance` on the lattice, in steps from its lowest balance.
  std::int64_t index_of(std::int64_t balance) const {
    const std::int64_t offset = balance - low_;
    if (offset < 0 || offset % step_ != 0 || static_cast<std::size_t>(offset / step_) >= size()) off_the_lattice();
    return offset / step_;
  }

  double total() const {
    double total = 0;
    for (std::size_t b = 0; b < blocks(); ++b) total += ended_sums_[b] + running_sums_[b];
    return total;
  }

  // The smallest balance at which the distribution function reaches
  // `threshold`, summed block by block in the order of `total`.
  std::int64_t first_reaching(double threshold) const {
    double reached = 0;
    std::size_t last_with_mass = 0;
    for (std::size_t b = 0; b < blocks(); ++b) {
      const double in_block = ended_sums_[b] + running_sums_[b];
      if (in_block == 0) continue;
      const std::size_t end = std::min((b + 1) * block, size());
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
  std::int64_t balance(std::size_t index) const { return low_ + static_cast<std::int64_t>(index) * step_; }

  std::vector<double> ended_, running_, ended_sums_, running_sums_;
  std::int64_t low_, step_;
};

// The sum of `count` masses, in four compensated running sums (every
// fourth mass) added at the end: within a unit in the last place of the
// exact sum, the same order on every run, and no chain of additions each
// waiting for the one before.
Compensated sum(const double* masses, std::int64_t count) {
  Compensated lanes[4] = {};
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (int lane = 0; lane < 4; ++lane) lanes[lane] += masses[i + lane];
  for (; i < count; ++i) lanes[i % 4] += masses[i];
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// About the work of a piece of a spin, and of a task handed to a thread:
// some tens of microseconds.
constexpr std::int64_t piece_cells = 32768;

// What the survival and the fan keep for one spin.
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

// The runs going at one place of the cycle, by last high: a dense row of
// their probability over the highs from `base` on, one for the spin read
// and one for the spin written, and the parts that make it on the next
// spin: the mass at a place, times a chance, moved up `shift` highs (a new
// high, for the start of a cycle; 0 within one).
struct Row {
  struct Part {
    std::int32_t place;
    std::int32_t shift;
    double chance;
  };
  std::vector<Part> parts;  // in the order they are added up
  std::int64_t base = 0;
  std::vector<double> masses[2];
  // The highs of the spin read, and of the spin being written, that may
  // hold mass: [low, high), arrivals that end there included.
  std::int64_t low = 0, high = 0, next_low = 0, next_high = 0;
};

// Pushes the runs still going forward one spin at a time. The runs at a
// place of the cycle are a row over the last highs, and a spin makes every
// place's row anew from the rows of the places that lead to it (where a hit
// or a miss from them arrives): a run stays at its high within a cycle, and
// one that makes a new high moves up by its gain to the start of a cycle.
// Every cell of a row is a sum in a fixed order (the parts of its row, as
// the rows of the places they come from are numbered; for the start of a
// cycle, the lowest high first), so rows are cut into pieces worked out on
// any thread. What arrives at a place where a run at that high stops (the
// loss test, the table's limit, the goal) is an end; the rows are then put
// on the lattice of balances for the fan, block by block, each block adding
// the rows in the order of their places. The survival is the sum of the
// pieces' running masses, in the order of the pieces.
class Stepper {
 public:
  Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
          const std::vector<std::pair<std::int64_t, std::int64_t>>& played, unsigned threads, bool fan);

  // Follows the runs until fewer than `until` of them are still going.
  void run(Profile& profile, double until);

 private:
  struct Piece {
    std::int32_t place;
    std::int64_t low, high;
  };

  // The highs of a row of the spin read at which runs play on.
  std::int64_t playing_low(std::int32_t place) const {
    return std::max<std::int64_t>(rows_[static_cast<std::size_t>(place)].low, places_.arrivals()[place].plays_from);
  }
  std::int64_t playing_high(std::int32_t place) const {
    return std::min(rows_[static_cast<std::size_t>(place)].high, highs_);
  }

  void resolve_reached();
  void add_part(std::int32_t to, Row::Part part);
  void plan();
  void make_room(std::int32_t place, std::int64_t low, std::int64_t high);
  void play(std::size_t piece);
  void plan_groups();
  void gather(std::size_t group);
  void reduce(std::size_t block);
  void spin();
  void share(std::size_t count, std::size_t cells, const Team::Task& task);
  std::array<std::int64_t, 5> fan_at_now();
  void need_memory(double more_bytes) const;

  Ladder ladder_;
  Work& work_;
  std::int64_t step_;   // of the lattice of balances, and of last highs
  std::int64_t highs_;  // last highs on the lattice below the goal, from the start up
  std::int64_t lattice_count_ = 0, start_on_lattice_ = 0;  // balances on the lattice, and the start's index
  std::optional<BalanceLattice> lattice_;                  // for the fan
  double lattice_bytes_ = 0;
  Places places_;
  std::vector<Row> rows_;  // by place
  double row_cells_ = 0;   // of every row, both spins
  int now_ = 0;            // which of a row's masses the spin read is
  std::vector<Piece> pieces_;
  std::vector<Compensated> pieces_going_;  // the mass of each piece that plays on
  std::vector<std::size_t> task_ends_;     // the pieces are handed out in runs of some work: where each ends
  std::vector<std::int32_t> written_;      // the places whose rows hold mass after the spin, in order
  // The rows of the spin written are put on the lattice in groups of
  // places (consecutive in their order, of about the same work, their
  // number fixed by the work alone): each group adds its rows into a
  // lattice of its own, then every block of the lattice adds the groups'
  // lattices in their order.
  struct Group {
    std::size_t end = 0;  // in `written_`, of the group's places
    std::vector<double> running, ended;
    std::int64_t low = 0, high = 0;  // the cells of its lattice the spin added to
  };
  std::vector<Group> groups_;
  std::size_t group_count_ = 0;
  double group_bytes_ = 0;
  std::size_t cells_ = 0;  // of the pieces of the spin
  double going_ = 0;
  std::size_t spins_ = 0;
  unsigned threads_;
  std::unique_ptr<Team> team_;
};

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
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& played, unsigned threads, bool fan)
    : ladder_(settings),
      work_(work),
      step_(lattice_step(ladder_, finals, played)),
      highs_(static_cast<std::int64_t>(high_count(ladder_, step_))),
      places_(ladder_, step_, ladder_.start_cents(), highs_),
      threads_(std::max(1u, threads)) {
  // Highs are numbered in 32 bits: 2**31 of them would take 16 GiB for one row alone.
  if (highs_ > std::numeric_limits<std::int32_t>::max())
    throw MemoryLimitExceeded("these settings reach more last highs than the profile can follow (2**31)");
  // The lattice: every balance is the start plus whole multiples of the
  // stakes and returns played, and lies between the lowest final balance (a
  // run can always miss on to a stop below where it is) and the goal.
  const std::int64_t low = finals.begin()->first;
  const std::int64_t high = std::max(finals.rbegin()->first, ladder_.goal_cents());
  lattice_count_ = (high - low) / step_ + 1;
  start_on_lattice_ = (ladder_.start_cents() - low) / step_;
  if (fan) {
    lattice_bytes_ = BalanceLattice::bytes_for(static_cast<std::size_t>(lattice_count_));
    work.need(lattice_bytes_, "the lattice of balances", 16);
    lattice_.emplace(low, step_, static_cast<std::size_t>(lattice_count_));
  }
  if (places_.find_or_add(ladder_.first(), 0) != 0) throw std::logic_error("the start of a cycle is not place 0");
  rows_.resize(places_.size());
}

void Stepper::need_memory(double more_bytes) const {
  const double parts = static_cast<double>(places_.size()) * 2 * sizeof(Row::Part);
  const double pieces = static_cast<double>(pieces_.capacity()) * (sizeof(Piece) + sizeof(Compensated));
  work_.need(8.0 * row_cells_ + more_bytes + places_.bytes() + parts + pieces +
                 static_cast<double>(rows_.capacity()) * sizeof(Row) + static_cast<double>(spins_) * bytes_per_spin +
                 lattice_bytes_ + group_bytes_,
             "the runs' positions", 16);
}

// A part that makes the row of `to`, in its place among the parts: by the
// place it comes from, and for the start of a cycle first by the high it
// comes from, the lowest first (the largest shift).
void Stepper::add_part(std::int32_t to, Row::Part part) {
  std::vector<Row::Part>& parts = rows_[static_cast<std::size_t>(to)].parts;
  const auto before = [](const Row::Part& a, const Row::Part& b) {
    return a.shift != b.shift ? a.shift > b.shift : a.place < b.place;
  };
  parts.insert(std::upper_bound(parts.begin(), parts.end(), part, before), part);
}

// Works out where a hit and a miss lead from every place that runs now
// play on from, the first time they do.
void Stepper::resolve_reached() {
  for (std::size_t p = 0; p < rows_.size(); ++p) {
    const auto place = static_cast<std::int32_t>(p);
    if (places_.resolved(place) || playing_low(place) >= playing_high(place)) continue;
    need_memory(4.0 * Places::bytes_per_place + 2 * sizeof(Row::Part) + 2 * sizeof(Row));
    places_.resolve(place);
    rows_.resize(places_.size());
    const Places::Move move = places_.moves()[place];
    if (move.hit_to == Places::new_high)
      add_part(0, Row::Part{place, move.hit_steps, move.hit_chance});
    else
      add_part(move.hit_to, Row::Part{place, 0, move.hit_chance});
    add_part(move.miss_to, Row::Part{place, 0, move.miss_chance});
  }
}

// Room in the row of `place` for the highs [low, high) of the spin written;
// what the spin read holds stays where it is.
void Stepper::make_room(std::int32_t place, std::int64_t low, std::int64_t high) {
  Row& row = rows_[static_cast<std::size_t>(place)];
  const auto size = static_cast<std::int64_t>(row.masses[0].size());
  if (size > 0 && low >= row.base && high <= row.base + size) return;
  const std::int64_t base = size > 0 ? std::min(row.base, low) : low;
  // Within a cycle a run keeps its high; the start of a cycle is reached
  // up to the largest gain past the last high below the goal.
  const std::int64_t top =
      std::max({high, size > 0 ? row.base + size : high, place == 0 ? highs_ + places_.largest_hit_steps() : highs_});
  const std::int64_t cells = top - base;
  need_memory(16.0 * static_cast<double>(cells));
  std::vector<double> now(static_cast<std::size_t>(cells), 0.0), next(static_cast<std::size_t>(cells), 0.0);
  if (row.low < row.high)
    std::copy(row.masses[now_].begin() + (row.low - row.base), row.masses[now_].begin() + (row.high - row.base),
              now.begin() + (row.low - base));
  row_cells_ += 2.0 * static_cast<double>(cells - size);
  row.masses[now_] = std::move(now);
  row.masses[1 - now_] = std::move(next);
  row.base = base;
}

// The rows of the spin to write: the highs each may hold, room for them,
// and the pieces the spin is cut into.
void Stepper::plan() {
  pieces_.clear();
  task_ends_.clear();
  written_.clear();
  cells_ = 0;
  std::size_t task_cells = 0;
  for (std::size_t p = 0; p < rows_.size(); ++p) {
    Row& row = rows_[p];
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    for (const Row::Part& part : row.parts) {
      const std::int64_t from = playing_low(part.place), to = playing_high(part.place);
      if (from >= to) continue;
      low = std::min(low, from + part.shift);
      high = std::max(high, to + part.shift);
    }
    if (low >= high) {
      row.next_low = row.next_high = 0;
      continue;
    }
    const auto place = static_cast<std::int32_t>(p);
    make_room(place, low, high);
    row.next_low = low;
    row.next_high = high;
    written_.push_back(place);
    // Pieces of about the same work: a few tens of thousands of additions.
    const std::int64_t piece =
        std::max<std::int64_t>(64, piece_cells / static_cast<std::int64_t>(row.parts.size() + 1));
    for (std::int64_t from = low; from < high; from += piece) {
      if (pieces_.size() == pieces_.capacity())
        need_memory(static_cast<double>(2 * pieces_.size() + 64) * (sizeof(Piece) + sizeof(Compensated)));
      pieces_.push_back(Piece{place, from, std::min(high, from + piece)});
      task_cells += static_cast<std::size_t>(pieces_.back().high - from) * (row.parts.size() + 1);
      if (task_cells >= piece_cells) {
        task_ends_.push_back(pieces_.size());
        task_cells = 0;
      }
    }
    cells_ += static_cast<std::size_t>(high - low) * (row.parts.size() + 1);
  }
  if (task_cells > 0) task_ends_.push_back(pieces_.size());
  pieces_going_.assign(pieces_.size(), Compensated{});
}

// Works out one piece of a row of the spin written: every cell the sum of
// its parts in their order, then the mass that plays on there.
void Stepper::play(std::size_t index) {
  const Piece piece = pieces_[index];
  Row& row = rows_[static_cast<std::size_t>(piece.place)];
  double* const out = row.masses[1 - now_].data() + (piece.low - row.base);
  bool first = true;
  for (const Row::Part& part : row.parts) {
    const std::int64_t low = std::max(playing_low(part.place) + part.shift, piece.low);
    const std::int64_t high = std::min(playing_high(part.place) + part.shift, piece.high);
    if (low >= high) continue;
    const Row& from = rows_[static_cast<std::size_t>(part.place)];
    const double* const in = from.masses[now_].data() + (low - part.shift - from.base);
    double* const at = out + (low - piece.low);
    const double chance = part.chance;
    const std::int64_t count = high - low;
    if (first) {
      // The first part is written over the cells, as if added to nothing
      // (0 + x is x); the cells it does not reach hold nothing.
      first = false;
      std::fill(out, at, 0.0);
      std::fill(at + count, out + (piece.high - piece.low), 0.0);
      for (std::int64_t i = 0; i < count; ++i) at[i] = chance * in[i];
    } else {
      for (std::int64_t i = 0; i < count; ++i) at[i] += chance * in[i];
    }
  }
  if (first) std::fill(out, out + (piece.high - piece.low), 0.0);
  const std::int64_t low = std::max<std::int64_t>(piece.low, places_.arrivals()[piece.place].plays_from);
  const std::int64_t high = std::min(piece.high, highs_);
  pieces_going_[index] = sum(out + (low - piece.low), high - low);
}

// Adds the rows of the group `g` of places onto a lattice of the group's
// own, in the order of the places: the runs going by balance, and what
// ended this spin.
void Stepper::gather(std::size_t g) {
  Group& group = groups_[g];
  double* const ended = group.ended.data();
  double* const running = group.running.data();
  const auto add = [](double* to, const double* from, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) to[i] += from[i];
  };
  std::int64_t touched_low = std::numeric_limits<std::int64_t>::max(), touched_high = 0;
  for (std::size_t i = g == 0 ? 0 : groups_[g - 1].end; i < group.end; ++i) {
    const std::int32_t place = written_[i];
    const Row& row = rows_[static_cast<std::size_t>(place)];
    const Places::Arrival arrival = places_.arrivals()[place];
    // The balance at high h is h + offset on the lattice.
    const std::int64_t offset = start_on_lattice_ - arrival.deficit_steps;
    const double* const masses = row.masses[1 - now_].data();
    // The row's highs may reach past the lattice where no run is.
    const std::int64_t low = std::clamp(-offset, row.next_low, row.next_high);
    const std::int64_t high = std::clamp(lattice_count_ - offset, low, row.next_high);
    const auto holds = [](double mass) { return mass != 0; };
    if (std::any_of(masses + (row.next_low - row.base), masses + (low - row.base), holds) ||
        std::any_of(masses + (high - row.base), masses + (row.next_high - row.base), holds))
      off_the_lattice();
    if (low >= high) continue;
    const std::int64_t plays_from = std::clamp<std::int64_t>(arrival.plays_from, low, high);
    const std::int64_t goal = std::clamp(highs_, plays_from, high);
    add(ended + low + offset, masses + (low - row.base), plays_from - low);
    add(running + plays_from + offset, masses + (plays_from - row.base), goal - plays_from);
    add(ended + goal + offset, masses + (goal - row.base), high - goal);
    touched_low = std::min(touched_low, low + offset);
    touched_high = std::max(touched_high, high + offset);
  }
  group.low = touched_low;
  group.high = touched_high;
}

// Puts the groups' lattices on the block `b` of the lattice, the groups in
// their order, and empties them there.
void Stepper::reduce(std::size_t b) {
  BalanceLattice& lattice = *lattice_;
  const auto first = static_cast<std::int64_t>(b * BalanceLattice::block);
  const auto end =
      std::min(first + static_cast<std::int64_t>(BalanceLattice::block), static_cast<std::int64_t>(lattice.size()));
  double* const ended = lattice.ended();
  double* const running = lattice.running();
  std::fill(running + first, running + end, 0.0);
  for (std::size_t g = 0; g < group_count_; ++g) {
    Group& group = groups_[g];
    const std::int64_t low = std::max(first, group.low), high = std::min(end, group.high);
    for (std::int64_t i = low; i < high; ++i) {
      running[i] += std::exchange(group.running[static_cast<std::size_t>(i)], 0.0);
      ended[i] += std::exchange(group.ended[static_cast<std::size_t>(i)], 0.0);
    }
  }
  lattice.sum_block(b);
}

// The groups of places whose rows are put on the lattice together: of
// about the same number of cells, as many as the cells call for.
void Stepper::plan_groups() {
  std::size_t cells = 0;
  for (const std::int32_t place : written_) {
    const Row& row = rows_[static_cast<std::size_t>(place)];
    cells += static_cast<std::size_t>(row.next_high - row.next_low);
  }
  group_count_ = std::clamp<std::size_t>(cells >> 16, 1, 16);
  while (groups_.size() < group_count_) {
    need_memory(16.0 * static_cast<double>(lattice_->size()));
    group_bytes_ += 16.0 * static_cast<double>(lattice_->size());
    Group group;
    group.running.assign(lattice_->size(), 0.0);
    group.ended.assign(lattice_->size(), 0.0);
    groups_.push_back(std::move(group));
  }
  std::size_t g = 0, reached = 0;
  for (std::size_t i = 0; i < written_.size(); ++i) {
    const Row& row = rows_[static_cast<std::size_t>(written_[i])];
    reached += static_cast<std::size_t>(row.next_high - row.next_low);
    if (reached * group_count_ >= (g + 1) * cells && g + 1 < group_count_) groups_[g++].end = i + 1;
  }
  while (g < group_count_) groups_[g++].end = written_.size();
}

void Stepper::share(std::size_t count, std::size_t cells, const Team::Task& task) {
  const auto between = [this] { work_.check(); };
  // Below some hundred thousand additions a spin, handing the pieces out costs more than it gains.
  if (threads_ > 1 && !team_ && cells >= (std::size_t{1} << 17)) team_ = std::make_unique<Team>(threads_);
  if (!team_ || cells < (std::size_t{1} << 17)) {
    for (std::size_t i = 0; i < count; ++i) {
      task(i);
      between();
    }
    return;
  }
  team_->run(count, task, between);
}

void Stepper::spin() {
  plan();
  share(task_ends_.size(), cells_, [this](std::size_t task) {
    for (std::size_t i = task == 0 ? 0 : task_ends_[task - 1]; i < task_ends_[task]; ++i) play(i);
  });
  if (lattice_) {
    plan_groups();
    share(group_count_, cells_, [this](std::size_t g) { gather(g); });
    share(lattice_->blocks(), group_count_ * lattice_->size(), [this](std::size_t b) { reduce(b); });
  }
  Compensated going;
  for (const Compensated& piece : pieces_going_) going += piece;
  going_ = going.hi;
  now_ = 1 - now_;
  for (Row& row : rows_) {
    row.low = row.next_low;
    row.high = row.next_high;
  }
  work_.tick(cells_);
  resolve_reached();
}

std::array<std::int64_t, 5> Stepper::fan_at_now() {
  const double total = lattice_->total();
  std::array<std::int64_t, 5> fan{};
  for (std::size_t q = 0; q < fan.size(); ++q) fan[q] = lattice_->first_reaching(fan_quantiles[q] * total);
  return fan;
}

void Stepper::run(Profile& profile, double until) {
  // The start: the goal met at once, or the first cycle, played or stopped at once.
  const bool plays = highs_ > 0 && places_.arrivals()[0].plays_from <= 0;
  if (plays) {
    make_room(0, 0, 1);
    Row& start = rows_[0];
    start.masses[now_][static_cast<std::size_t>(-start.base)] = 1.0;
    start.low = 0;
    start.high = 1;
    going_ = 1;
  }
  if (lattice_) {
    (plays ? lattice_->running() : lattice_->ended())[start_on_lattice_] = 1.0;
    lattice_->sum_block(static_cast<std::size_t>(start_on_lattice_) / BalanceLattice::block);
  }
  resolve_reached();
  for (;;) {
    work_.set_done(1.0 - going_);
    need_memory(bytes_per_spin);
    profile.survival.push_back(going_);
    if (lattice_) profile.fan.push_back(fan_at_now());
    work_.tick(1024);
    if (going_ < until) break;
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
Profile follow(const Settings& settings, Work& work, unsigned threads, bool largest_stake, double until) {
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
  // The fan only where the whole profile is asked for.
  Stepper(settings, work, finals, played, threads, largest_stake).run(result, until);
  return result;
}

}  // namespace

Profile profile(const Settings& settings, Work& work, unsigned threads) {
  return follow(settings, work, threads, true, survival_cutoff);
}

Profile summary(const Settings& settings, Work& work, unsigned threads) {
  return follow(settings, work, threads, false, 0.5);
}

}  // namespace trio_tempo::odds
