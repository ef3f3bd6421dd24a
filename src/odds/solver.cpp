#include "solver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <functional>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The side-by-side sums run in SSE2 lanes where the compiler targets them
// (every 64-bit x86 does); elsewhere, or with TRIO_TEMPO_PORTABLE_LANES
// defined (to check the portable loops on such a machine), in plain loops
// that give the same sums.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TRIO_TEMPO_PORTABLE_LANES)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for AVX2 alone and ask the
// processor for it (GCC and Clang on x86-64, not in MSVC's runtime), what
// reaches sixteen cycle starts is summed in AVX2 lanes on machines that
// have them, chosen when the module loads.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_MSC_VER) && \
    !defined(TRIO_TEMPO_PORTABLE_LANES)
#define TRIO_TEMPO_AVX2_LANES 1
#include <immintrin.h>
#endif

#include "compensated.hpp"
#include "loop_solve.hpp"
#include "state_table.hpp"
#include "strategy/cents.hpp"

namespace trio_tempo::odds {
namespace {

thread_local SolveStatistics latest_statistics;

enum class Ending : std::uint8_t { state, new_high, loss_limit, street_limit, over_cap };

// Where one outcome of a spin leads.
struct Next {
  Ending ending;
  std::int32_t rung;   // at a stop, the rung the run stopped on
  std::int64_t value;  // the state; the gain over the last high; or the deficit at the stop
};

struct State {
  std::int32_t rung;
  std::int64_t deficit;  // cents below the last high
  Next next[2] = {};     // after a hit, after a miss
  double hit_chance = 0;
  double inflow = 0;
  std::int32_t index = -1;
  std::int32_t low = 0;
  std::int32_t component = -1;
  std::int32_t stop[2] = {-1, -1};  // where an outcome ends at a stop: its place among the cycle's stops
  bool on_stack = false;
  bool expanded = false;  // `next` and `hit_chance` known
};

// An outcome of a state that the loss test stops, on a rung within the
// street limit: a higher last high, from `threshold` on, lets it play on.
struct LossEdge {
  std::int64_t threshold;
  std::int32_t state;
  std::int32_t outcome;
  bool operator>(const LossEdge& other) const noexcept { return threshold > other.threshold; }
};

// One cycle played from its start with probability 1.
// A stop within a cycle: a loss stop while the last high is below the
// threshold, a street stop from there on (a rung within the street limit is
// only ever met below it).
struct Stop {
  std::int64_t deficit;
  double probability;
  std::int64_t threshold;
  bool beyond_street_limit = false;  // which limit it counts for depends on the high
  bool passed = false;               // the loss test lets the run play on there now: no longer a stop
};

struct Cycle {
  std::vector<std::pair<std::int64_t, double>> new_highs;  // gain in cents, probability
  std::vector<std::pair<std::int64_t, double>> gains;      // the same summed by gain, in increasing gain
  // Gains a cycle grown in place added and `gains` does not have yet, in
  // increasing gain: merged into them a few hundred at a time, or when
  // something needs them all in order, so that growing a cycle costs no pass
  // over every gain. Never the gain of zero (merged at once).
  std::vector<std::pair<std::int64_t, double>> added_gains;
  std::vector<Stop> stops;  // in the order they were reached
  double over_cap = 0;
  double spins = 0;
  double staked_cents = 0;
};

// Probabilities by an amount in cents, each summed in the order it
// arrives: an open-addressed table, cheap to add to whatever the spread of
// the amounts.
class CentsMasses {
 public:
  CentsMasses() : slots_(1024) {}

  std::size_t size() const noexcept { return size_; }
  double bytes() const noexcept { return static_cast<double>(slots_.size() * sizeof(Slot)); }

  // The probability gathered at `cents`, started at 0.0 (and `added` set)
  // when it is new. The reference holds until the next call.
  double& at(std::int64_t cents, bool& added) {
    if (2 * (size_ + 1) > slots_.size()) resize(2 * slots_.size());
    Slot& slot = slots_[find(cents)];
    added = !slot.used;
    if (added) {
      slot = Slot{cents, 0.0, true};
      ++size_;
    }
    return slot.mass;
  }

  // The probability gathered at `cents`, which must be there; forgets it.
  double take(std::int64_t cents) {
    std::size_t i = find(cents);
    const double mass = slots_[i].mass;
    // Backward-shift deletion keeps every probe sequence unbroken.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const std::size_t home = hash(slots_[j].cents) & mask;
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].used = false;
    --size_;
    return mass;
  }

  // Every amount held with its probability, in increasing amount.
  std::vector<std::pair<std::int64_t, double>> in_order() const {
    std::vector<std::pair<std::int64_t, double>> held;
    held.reserve(size_);
    for (const Slot& slot : slots_)
      if (slot.used) held.emplace_back(slot.cents, slot.mass);
    std::sort(held.begin(), held.end());
    return held;
  }

 private:
  struct Slot {
    std::int64_t cents = 0;
    double mass = 0;
    bool used = false;
  };

  static std::size_t hash(std::int64_t cents) {
    const std::uint64_t h = static_cast<std::uint64_t>(cents) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

  std::size_t find(std::int64_t cents) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(cents) & mask;
    while (slots_[i].used && slots_[i].cents != cents) i = (i + 1) & mask;
    return i;
  }

  void resize(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.used) slots_[find(slot.cents)] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// The cycles still to play, by last high, lowest first, with the
// probability of starting each (summed in the order it arrives). Every high
// still to play lies less than the largest gain of a cycle above the lowest
// one, so their probabilities sit in a ring indexed by the high in cents
// (columns of masses and marks, small enough to stay in the cache); a heap
// orders the highs. Where the ring would be too large (gains of many
// cents), a table of highs stands in.
class CycleStarts {
 public:
  CycleStarts() : masses_(1024), used_(1024) {}

  bool empty() const noexcept { return lowest_.empty(); }
  double bytes() const noexcept {
    return static_cast<double>(masses_.size() * (sizeof(double) + 1) + lowest_.capacity() * sizeof(std::int64_t)) +
           table_.bytes();
  }

  // Makes room for highs up to `largest_gain` cents above the lowest.
  void reach(std::int64_t largest_gain) {
    if (hashed_ || largest_gain < static_cast<std::int64_t>(masses_.size())) return;
    if (largest_gain >= largest_ring) {
      // The highs held move to the table, the ring goes.
      for (const std::int64_t high : lowest_) {
        bool added;
        table_.at(high, added) = masses_[ring_index(high)];
      }
      masses_ = {};
      used_ = {};
      hashed_ = true;
      return;
    }
    std::size_t size = masses_.size();
    while (static_cast<std::int64_t>(size) <= largest_gain) size *= 2;
    std::vector<double> masses(size, 0.0);
    std::vector<std::uint8_t> used(size, 0);
    for (const std::int64_t high : lowest_) {
      const std::size_t to = static_cast<std::size_t>(high) & (size - 1);
      masses[to] = masses_[ring_index(high)];
      used[to] = 1;
    }
    masses_.swap(masses);
    used_.swap(used);
  }

  // The cycle starts `last_high` + gain, each reached with `plays` times its
  // probability, for `count` gains.
  void add(std::int64_t last_high, const std::pair<std::int64_t, double>* gains, std::size_t count, double plays) {
    if (hashed_) {
      for (std::size_t g = 0; g < count; ++g) add(last_high + gains[g].first, plays * gains[g].second);
      return;
    }
    const std::size_t mask = masses_.size() - 1;
    double* masses = masses_.data();
    std::uint8_t* used = used_.data();
    for (std::size_t g = 0; g < count; ++g) {
      const std::size_t i = static_cast<std::size_t>(last_high + gains[g].first) & mask;
      if (!used[i]) mark(i, last_high + gains[g].first);
      masses[i] += plays * gains[g].second;
    }
  }

  void add(std::int64_t high, double probability) {
    if (hashed_) {
      bool added;
      double& mass = table_.at(high, added);
      mass += probability;
      if (added) order(high);
      return;
    }
    const std::size_t i = ring_index(high);
    if (!used_[i]) mark(i, high);
    masses_[i] += probability;
  }

  // Every high still to play, in no order.
  const std::vector<std::int64_t>& highs() const noexcept { return lowest_; }
  bool ring() const noexcept { return !hashed_; }

  // Whether any probability arrived at `high` and how much; forgets it.
  // For the ring once highs are no longer taken lowest first.
  std::pair<bool, double> take(std::int64_t high) {
    const std::size_t i = ring_index(high);
    if (!used_[i]) return {false, 0.0};
    used_[i] = 0;
    return {true, masses_[i]};
  }

  std::pair<std::int64_t, double> take_lowest() {
    std::pop_heap(lowest_.begin(), lowest_.end(), std::greater<>());
    const std::int64_t high = lowest_.back();
    lowest_.pop_back();
    if (hashed_) return {high, table_.take(high)};
    const std::size_t i = ring_index(high);
    used_[i] = 0;
    return {high, masses_[i]};
  }

 private:
  // Gains of this many cents or more give the ring up for the table.
  static constexpr std::int64_t largest_ring = std::int64_t{1} << 20;

  std::size_t ring_index(std::int64_t high) const { return static_cast<std::size_t>(high) & (masses_.size() - 1); }

  void mark(std::size_t i, std::int64_t high) {
    used_[i] = 1;
    masses_[i] = 0.0;
    order(high);
  }

  void order(std::int64_t high) {
    lowest_.push_back(high);
    std::push_heap(lowest_.begin(), lowest_.end(), std::greater<>());
  }

  bool hashed_ = false;
  std::vector<double> masses_;
  std::vector<std::uint8_t> used_;
  CentsMasses table_;                 // the highs, once the ring is given up
  std::vector<std::int64_t> lowest_;  // a heap
};

// The final balances gathered over a solve, each balance's probability
// summed in the order it arrives, handed to the caller's map in order at
// the end.
class FinalsTally {
 public:
  explicit FinalsTally(FinalBalances* map) : map_(map) {}

  bool wanted() const noexcept { return map_ != nullptr; }
  double bytes() const noexcept { return balances_.bytes(); }

  void add(std::int64_t balance, double probability) {
    bool added;
    balances_.at(balance, added) += probability;
  }

  void finish() {
    if (!map_) return;
    for (const auto& entry : balances_.in_order()) map_->emplace_hint(map_->end(), entry);
  }

 private:
  FinalBalances* map_;
  CentsMasses balances_;
};

// How many highs, or cycle starts, are summed side by side: sixteen in
// AVX2 lanes where the machine has them (unless the environment asks for
// eight, to check those on such a machine), eight otherwise.
#ifdef TRIO_TEMPO_AVX2_LANES
const bool sixteen_lanes =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) && !std::getenv("TRIO_TEMPO_EIGHT_LANES");
#else
constexpr bool sixteen_lanes = false;
#endif
std::size_t lanes() noexcept { return sixteen_lanes ? 16 : 8; }

// What the stops of a cycle come to at one last high, or the gains that
// meet the goal from it: their probability and the net they leave, in cents.
struct Settled {
  Compensated loss_limit, street_limit, net_cents;
};
struct Reached {
  Compensated goal, net_cents;
};

// The sums of the cycle in hand at the last high it was played for, moved
// along as the highs rise (every solve plays them in increasing order), so
// that each high costs what changed since the one before: the stops beyond
// the street limit whose threshold it passed, the gains that meet the goal
// from it and did not from the one before, the differences a cycle grown in
// place brings. Sums of pairs, rounded once each, so each figure is as
// accurate as its terms, whatever their number.
struct CycleSums {
  std::int64_t high = 0;
  Compensated loss_limit, street_limit;  // the stops, by which limit each counts for at `high`
  Compensated stops, stop_offsets;       // sum of p; of p * (-deficit - start)
  // The stops beyond the street limit that still count for the loss limit,
  // lowest threshold first (a heap of thresholds and places among the stops).
  std::vector<std::pair<std::int64_t, std::int32_t>> street_ahead;
  std::size_t first_to_goal = 0;  // the first gain that meets the goal from `high`
  std::size_t added_to_goal = 0;  // the same among the added gains
  Compensated goal, goal_cents;   // the gains from it on: sum of p; of p * gain
};

class Solver {
 public:
  Solver(const Settings& settings, Work& work, const SolveExtras& extras)
      : ladder_(settings), work_(work), finals_(extras.finals), extras_(extras) {}

  Odds run();

 private:
  Cycle play_cycle(std::int64_t last_high);
  bool grow_cycle(std::int64_t last_high);
  void merge_added_gains();
  void gather_loss_edges();
  void add_loss_edges(std::size_t first_state);
  Next classify(std::int32_t rung, std::int64_t deficit);
  void expand(std::int32_t state);
  void order_states();
  bool push_without_loops(Cycle& cycle);
  void push_forward(std::size_t first, std::size_t end, Cycle& cycle);
  void solve_loop(std::size_t first, std::size_t end, Cycle& cycle);
  void play(std::int32_t state, double mass, Cycle& cycle, bool outside_only);
  void deliver(const Next& next, double mass, Cycle& cycle, std::int32_t& stop);
  void sum_by_gain(Cycle& cycle);
  void lay_out_sums(std::int64_t last_high);
  void move_sums_to(std::int64_t last_high);
  void add_to_stop_sums(const Stop& stop, double probability);
  void add_to_gain_sums(std::int64_t gain, double probability);
  Settled settle(std::int64_t last_high) const;
  Reached reach_goal(std::int64_t last_high) const;

  void need_state_memory() const;
  // The state numbered `id` (an index into `states_`, or a `Next`'s value).
  State& state_at(std::int64_t id) { return states_[static_cast<std::size_t>(id)]; }
  const Cycle& cycle_at(std::int64_t last_high);
  Compensated play_high(std::int64_t last_high, Compensated mass, CycleStarts* cycle_starts);
  void run_reference();
  bool may_pull_from(std::int64_t last_high, const CycleStarts& cycle_starts);
  void pull_from(std::int64_t from, CycleStarts& cycle_starts);

  Ladder ladder_;
  Work& work_;
  FinalsTally finals_;
  const SolveExtras& extras_;
  std::vector<bool> played_;  // by rung
  double cycle_starts_bytes_ = 0;
  std::size_t next_pull_check_ = 0;
  // What `pull_from` gathers with: every gain (in cents, increasing) the
  // rest of the solve meets and their lattice.
  std::vector<std::int64_t> pull_gains_;
  std::int64_t pull_step_ = 1;
  bool tried_final_cycle_ = false;
  double set_aside_bytes_ = 0;  // the states of a cycle set aside meanwhile
  // Each change to the cycle in hand counted, and whether the last grew it.
  std::uint64_t cycle_changes_ = 0;
  bool last_change_grown_ = false;
  // The odds, summed in cents, turned into currency at the end.
  Compensated goal_, loss_limit_, street_limit_, over_cap_, spins_, staked_cents_, net_cents_;

  // The last cycle played, and the last highs for which each of its loss
  // tests answers as it did: within them the cycle is the same state for
  // state, so its sums are too, all but the net, which is summed again.
  std::int64_t valid_from_ = 0, valid_until_ = 0;
  Cycle cached_;
  bool have_cached_ = false;
  bool cached_without_loops_ = false;  // no states of the cycle in hand lead back to one another
  std::int64_t cached_from_ = 0, cached_until_ = 0;
  SolveStatistics statistics_;

  // The sums of the cycle in hand (all but the reference keeps them), and
  // the step of the lattice of its gains.
  CycleSums sums_;
  bool have_sums_ = false;
  std::vector<double> by_gain_;  // buckets for `sum_by_gain`
  std::int64_t high_step_ = 1;
  std::int64_t gains_gcd_ = 0;  // of the gains of the cycle in hand, 0 for none

  StateTable table_;
  std::vector<State> states_;
  std::int64_t last_high_ = 0;

  // Tarjan's strongly connected components over the states of a cycle.
  std::vector<std::int32_t> stack_;
  std::vector<std::pair<std::int32_t, int>> calls_;
  std::vector<std::int32_t> components_;  // states, component by component, sinks first
  std::vector<std::size_t> component_starts_;
  std::int32_t next_index_ = 0;
  LoopSolver loops_;
  // The order of `push_without_loops`: moves still to arrive at each state,
  // and the states ready to play, in the order they became so.
  std::vector<std::int32_t> waiting_, ready_;
  // Growing the cycle in hand in place (`grow_cycle`): the outcomes the
  // loss test stops, lowest threshold first (a heap); the outcomes it let
  // through at the last high; the states downstream of them (marked with a
  // stamp) in the order they are played again, and the probability each
  // gains; the new highs they add.
  std::vector<LossEdge> loss_edges_;
  std::vector<LossEdge> opened_;
  std::vector<std::uint32_t> downstream_mark_;
  std::uint32_t downstream_stamp_ = 0;
  std::vector<std::int32_t> downstream_;
  std::vector<double> added_;
  std::vector<std::pair<std::int64_t, double>> added_highs_;
};

// What one state of a cycle costs at most, with room for the containers to
// double: the state itself, its slots in the table, Tarjan's stacks and a
// stop of the cycle.
// Gains a grown cycle holds apart before they join the others.
constexpr std::size_t most_added_gains = 256;

constexpr double bytes_per_state = 3.0 * sizeof(State) + 6.0 * 24 + 3.0 * 16 + 2.0 * 2 * sizeof(Stop);

void Solver::need_state_memory() const {
  work_.need(static_cast<double>(states_.size() + 1) * bytes_per_state + set_aside_bytes_ + cycle_starts_bytes_ +
                 finals_.bytes(),
             "one cycle of states", bytes_per_state);
}

Next Solver::classify(std::int32_t rung_id, std::int64_t deficit) {
  const Rung& rung = ladder_[rung_id];
  // The stop tests in the run's order; the goal test cannot fail below the last high.
  // The answer holds for every last high on the same side of this threshold.
  const std::int64_t threshold = rung.min_balance > std::numeric_limits<std::int64_t>::max() - deficit
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : rung.min_balance + deficit;
  // A rung beyond the street limit stops the run either way: only which
  // limit it counts for depends on the high (see `settle`).
  if (last_high_ - deficit < rung.min_balance) {
    if (rung.within_street_limit) valid_until_ = std::min(valid_until_, threshold);
    return Next{Ending::loss_limit, rung_id, deficit};
  }
  if (rung.within_street_limit) valid_from_ = std::max(valid_from_, threshold);
  if (!rung.within_street_limit) return Next{Ending::street_limit, rung_id, deficit};
  if (rung.stake > extras_.stake_cap) return Next{Ending::over_cap, rung_id, deficit};
  const auto fresh = static_cast<std::int32_t>(states_.size());
  const auto [state, inserted] = table_.find_or_insert(rung_id, deficit, fresh);
  if (inserted) {
    need_state_memory();
    states_.push_back(State{rung_id, deficit});
    if (extras_.played) {
      if (played_.size() <= static_cast<std::size_t>(rung_id)) played_.resize(static_cast<std::size_t>(rung_id) + 1);
      played_[static_cast<std::size_t>(rung_id)] = true;
    }
  }
  return Next{Ending::state, -1, state};
}

void Solver::expand(std::int32_t id) {
  const std::int32_t rung_id = state_at(id).rung;
  const std::int64_t deficit = state_at(id).deficit;
  const Rung rung = ladder_[rung_id];
  const std::int64_t after_hit = deficit + rung.stake - rung.hit_return;
  const Next hit =
      after_hit <= 0 ? Next{Ending::new_high, -1, -after_hit} : classify(ladder_.after_hit(rung_id), after_hit);
  const Next miss = classify(ladder_.after_miss(rung_id), deficit + rung.stake);
  State& state = state_at(id);
  state.next[0] = hit;
  state.next[1] = miss;
  state.hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
  state.expanded = true;
}

void Solver::order_states() {
  stack_.clear();
  calls_.clear();
  components_.clear();
  component_starts_.clear();
  next_index_ = 0;
  auto visit = [&](std::int32_t id) {
    State& state = state_at(id);
    state.index = state.low = next_index_++;
    state.on_stack = true;
    stack_.push_back(id);
    calls_.emplace_back(id, 0);
    if (!state.expanded) {
      expand(id);
      work_.tick(64);
    }
  };
  visit(0);
  while (!calls_.empty()) {
    const std::int32_t v = calls_.back().first;
    const int k = calls_.back().second++;
    if (k < 2) {
      const Next next = state_at(v).next[k];
      if (next.ending != Ending::state) continue;
      const auto w = static_cast<std::int32_t>(next.value);
      if (state_at(w).index < 0) {
        visit(w);
      } else if (state_at(w).on_stack) {
        State& state = state_at(v);
        state.low = std::min(state.low, state_at(w).index);
      }
      continue;
    }
    calls_.pop_back();
    const State& done = state_at(v);
    if (!calls_.empty()) {
      State& parent = state_at(calls_.back().first);
      parent.low = std::min(parent.low, done.low);
    }
    if (done.low != done.index) continue;
    const auto component = static_cast<std::int32_t>(component_starts_.size());
    component_starts_.push_back(components_.size());
    std::int32_t member;
    do {
      member = stack_.back();
      stack_.pop_back();
      state_at(member).on_stack = false;
      state_at(member).component = component;
      components_.push_back(member);
    } while (member != v);
  }
  component_starts_.push_back(components_.size());
}

void Solver::deliver(const Next& next, double mass, Cycle& cycle, std::int32_t& stop) {
  switch (next.ending) {
    case Ending::state:
      state_at(next.value).inflow += mass;
      return;
    case Ending::new_high:
      cycle.new_highs.emplace_back(next.value, mass);
      return;
    case Ending::over_cap:
      cycle.over_cap += mass;
      return;
    case Ending::loss_limit:
    case Ending::street_limit:
      break;
  }
  const Rung& rung = ladder_[next.rung];
  const std::int64_t threshold = rung.min_balance > std::numeric_limits<std::int64_t>::max() - next.value
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : rung.min_balance + next.value;
  stop = static_cast<std::int32_t>(cycle.stops.size());
  cycle.stops.push_back(Stop{next.value, mass, threshold, !rung.within_street_limit});
}

// What reaches eight consecutive starts from below, through `count` gains
// taken from the largest down: `here` points at the first start's plays,
// each gain `steps[j]` positions above the start it leaves; `gathered`
// holds each start's sum so far.
void gather_side_by_side(const std::int64_t* steps, const double* chances, std::ptrdiff_t count, const double* here,
                         double* gathered) {
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TRIO_TEMPO_PORTABLE_LANES)
  __m128d sums[4];
  for (int r = 0; r < 4; ++r) sums[r] = _mm_loadu_pd(gathered + 2 * r);
  for (std::ptrdiff_t j = count; j-- > 0;) {
    const __m128d chance = _mm_set1_pd(chances[j]);
    const double* below = here - steps[j];
    for (int r = 0; r < 4; ++r) sums[r] = _mm_add_pd(sums[r], _mm_mul_pd(_mm_loadu_pd(below + 2 * r), chance));
  }
  for (int r = 0; r < 4; ++r) _mm_storeu_pd(gathered + 2 * r, sums[r]);
#else
  for (std::ptrdiff_t j = count; j-- > 0;) {
    const double* below = here - steps[j];
    for (int k = 0; k < 8; ++k) gathered[k] += below[k] * chances[j];
  }
#endif
}

#ifdef TRIO_TEMPO_AVX2_LANES
// What reaches sixteen consecutive starts from below, as
// `gather_side_by_side` does for eight: each lane the same
// operations in the same order.
__attribute__((target("avx2"))) void gather_16(const std::int64_t* steps, const double* chances, std::ptrdiff_t count,
                                               const double* here, double* gathered) {
  __m256d sums[4];
  for (int r = 0; r < 4; ++r) sums[r] = _mm256_loadu_pd(gathered + 4 * r);
  for (std::ptrdiff_t j = count; j-- > 0;) {
    const __m256d chance = _mm256_set1_pd(chances[j]);
    const double* below = here - steps[j];
    for (int r = 0; r < 4; ++r) sums[r] = _mm256_add_pd(sums[r], _mm256_mul_pd(_mm256_loadu_pd(below + 4 * r), chance));
  }
  for (int r = 0; r < 4; ++r) _mm256_storeu_pd(gathered + 4 * r, sums[r]);
}
#endif

// What reaches `lanes()` consecutive starts from below, as
// `gather_side_by_side` says.
void gather_starts(const std::int64_t* steps, const double* chances, std::ptrdiff_t count, const double* here,
                   double* gathered) {
#ifdef TRIO_TEMPO_AVX2_LANES
  if (sixteen_lanes) return gather_16(steps, chances, count, here, gathered);
#endif
  gather_side_by_side(steps, chances, count, here, gathered);
}

// The sums of the cycle in hand at `last_high`, from its stops and gains.
void Solver::lay_out_sums(std::int64_t last_high) {
  sums_ = CycleSums{};
  sums_.high = last_high;
  for (std::size_t i = 0; i < cached_.stops.size(); ++i) {
    const Stop& stop = cached_.stops[i];
    if (stop.passed) continue;
    add_to_stop_sums(stop, stop.probability);
    if (stop.beyond_street_limit && stop.threshold > last_high)
      sums_.street_ahead.emplace_back(stop.threshold, static_cast<std::int32_t>(i));
  }
  std::make_heap(sums_.street_ahead.begin(), sums_.street_ahead.end(), std::greater<>());
  const auto& gains = cached_.gains;
  sums_.first_to_goal = gains.size();
  move_sums_to(last_high);
  work_.tick(4 * cached_.stops.size() + 4 * gains.size());
  have_sums_ = true;
}

// One stop's probability, or what it gains, joins the sums.
void Solver::add_to_stop_sums(const Stop& stop, double probability) {
  (stop.beyond_street_limit && stop.threshold <= sums_.high ? sums_.street_limit : sums_.loss_limit) += probability;
  sums_.stops += probability;
  // Cents are whole numbers well within a double's 53 bits: the offset is exact.
  sums_.stop_offsets +=
      Compensated::two_product(probability, static_cast<double>(-stop.deficit - ladder_.start_cents()));
}

void Solver::add_to_gain_sums(std::int64_t gain, double probability) {
  if (gain < ladder_.goal_cents() - sums_.high) return;
  sums_.goal += probability;
  sums_.goal_cents += Compensated::two_product(probability, static_cast<double>(gain));
}

// The sums moved on to a higher `last_high`: the stops beyond the street
// limit whose threshold it reached count for the street limit from there
// on, and more gains meet the goal.
void Solver::move_sums_to(std::int64_t last_high) {
  CycleSums& sums = sums_;
  sums.high = last_high;
  while (!sums.street_ahead.empty() && sums.street_ahead.front().first <= last_high) {
    std::pop_heap(sums.street_ahead.begin(), sums.street_ahead.end(), std::greater<>());
    const double probability = cached_.stops[static_cast<std::size_t>(sums.street_ahead.back().second)].probability;
    sums.street_ahead.pop_back();
    sums.loss_limit += -probability;
    sums.street_limit += probability;
  }
  const auto& gains = cached_.gains;
  const std::int64_t to_goal = ladder_.goal_cents() - last_high;
  for (; sums.first_to_goal > 0 && gains[sums.first_to_goal - 1].first >= to_goal; --sums.first_to_goal) {
    const auto& [gain, probability] = gains[sums.first_to_goal - 1];
    sums.goal += probability;
    sums.goal_cents += Compensated::two_product(probability, static_cast<double>(gain));
  }
  const auto& added = cached_.added_gains;
  for (; sums.added_to_goal > 0 && added[sums.added_to_goal - 1].first >= to_goal; --sums.added_to_goal) {
    const auto& [gain, probability] = added[sums.added_to_goal - 1];
    sums.goal += probability;
    sums.goal_cents += Compensated::two_product(probability, static_cast<double>(gain));
  }
}

// What the stops of the cycle in hand come to at one last high: which
// limit each counts for (the loss limit below its threshold, the street
// limit from there on) and the net it leaves.
Settled Solver::settle(std::int64_t last_high) const {
  Settled settled;
  if (have_sums_) {
    const CycleSums& sums = sums_;
    settled.loss_limit = sums.loss_limit;
    settled.street_limit = sums.street_limit;
    // The net is linear in the high: sum of p * (high - deficit - start).
    settled.net_cents = Compensated::two_product(static_cast<double>(last_high), sums.stops.hi) +
                        Compensated::two_product(static_cast<double>(last_high), sums.stops.lo) + sums.stop_offsets;
    return settled;
  }
  const std::int64_t start = ladder_.start_cents();
  // Each product rounded once: an error of its own size, while the sums
  // keep theirs.
  for (const Stop& stop : cached_.stops) {
    if (stop.passed) continue;
    (last_high < stop.threshold ? settled.loss_limit : settled.street_limit) += stop.probability;
    settled.net_cents += stop.probability * static_cast<double>(last_high - stop.deficit - start);
  }
  return settled;
}

// The gains of the cycle in hand that meet the goal from `last_high`:
// their probability and the net they leave.
Reached Solver::reach_goal(std::int64_t last_high) const {
  const double above_start = static_cast<double>(last_high - ladder_.start_cents());
  Reached reached;
  if (have_sums_) {
    reached.goal = sums_.goal;
    reached.net_cents = Compensated::two_product(above_start, sums_.goal.hi) +
                        Compensated::two_product(above_start, sums_.goal.lo) + sums_.goal_cents;
    return reached;
  }
  const auto& gains = cached_.gains;
  const std::int64_t to_goal = ladder_.goal_cents() - last_high;
  for (auto gain = std::lower_bound(gains.begin(), gains.end(), std::make_pair(to_goal, -HUGE_VAL));
       gain != gains.end(); ++gain) {
    reached.goal += gain->second;
    reached.net_cents += gain->second * (above_start + static_cast<double>(gain->first));
  }
  return reached;
}

// One state played `mass` times in expectation; with `outside_only`, the
// outcomes that stay inside its loop are left out (the loop's solution has
// counted them already).
void Solver::play(std::int32_t id, double mass, Cycle& cycle, bool outside_only) {
  State& state = state_at(id);
  cycle.spins += mass;
  cycle.staked_cents += mass * static_cast<double>(ladder_[state.rung].stake);
  const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
  const Next next[2] = {state.next[0], state.next[1]};
  const std::int32_t component = state.component;
  for (int k = 0; k < 2; ++k) {
    if (outside_only && next[k].ending == Ending::state && state_at(next[k].value).component == component) {
      continue;
    }
    deliver(next[k], mass * chances[k], cycle, state.stop[k]);
  }
}

void Solver::push_forward(std::size_t first, std::size_t end, Cycle& cycle) {
  const std::int32_t id = components_[first];
  const State& state = state_at(id);
  const bool loops_on_itself = std::any_of(std::begin(state.next), std::end(state.next),
                                           [&](const Next& n) { return n.ending == Ending::state && n.value == id; });
  work_.tick(8);
  if (end - first == 1 && !loops_on_itself) {
    play(id, state.inflow, cycle, false);
    return;
  }
  solve_loop(first, end, cycle);
}

// The visits of the states of one loop (see `LoopSolver`); each state is
// then played that often, the moves that stay inside the loop left out.
void Solver::solve_loop(std::size_t first, std::size_t end, Cycle& cycle) {
  const std::size_t n = end - first;
  for (std::size_t i = 0; i < n; ++i) state_at(components_[first + i]).index = static_cast<std::int32_t>(i);
  Loop loop;
  loop.inflow.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const State& from = state_at(components_[first + i]);
    loop.inflow[i] = from.inflow;
    const double chances[2] = {from.hit_chance, 1.0 - from.hit_chance};
    for (int k = 0; k < 2; ++k) {
      const Next& next = from.next[k];
      if (next.ending != Ending::state) continue;
      const State& to = state_at(next.value);
      if (to.component == from.component) loop.moves.push_back({static_cast<std::int32_t>(i), to.index, chances[k]});
    }
  }
  const std::vector<double> visits = loops_.visits(loop, work_, static_cast<double>(states_.size()) * bytes_per_state);
  for (std::size_t i = 0; i < n; ++i) play(components_[first + i], visits[i], cycle, true);
}

// The cycle from `last_high`. Past the highs the cycle in hand serves, its
// states all stay (the loss test only lets more through at a higher high,
// and nothing else depends on it): only the stops of the loss test are
// tested again, and the states they let through added, before the states
// are ordered and played afresh.
Cycle Solver::play_cycle(std::int64_t last_high) {
  const bool grows = have_cached_ && last_high >= cached_until_ && !states_.empty();
  last_high_ = last_high;
  valid_until_ = std::numeric_limits<std::int64_t>::max();
  Cycle cycle;
  if (grows) {
    valid_from_ = cached_from_;
    const std::size_t known = states_.size();
    for (std::size_t id = 0; id < known; ++id) {
      for (int k = 0; k < 2; ++k) {
        const Next next = states_[id].next[k];
        if (next.ending == Ending::loss_limit) states_[id].next[k] = classify(next.rung, next.value);
      }
      State& state = states_[id];
      state.inflow = 0;
      state.index = -1;
      state.low = 0;
      state.component = -1;
      state.stop[0] = state.stop[1] = -1;
    }
    work_.tick(4 * known);
  } else {
    valid_from_ = std::numeric_limits<std::int64_t>::min();
    table_.clear();
    states_.clear();
    const Next start = classify(ladder_.first(), 0);
    if (start.ending != Ending::state) {
      std::int32_t stop;
      deliver(start, 1.0, cycle, stop);
      cached_without_loops_ = false;
      return cycle;
    }
  }
  // Every state reached, each worked out once; those it adds come after it.
  for (std::size_t id = 0; id < states_.size(); ++id) {
    if (states_[id].expanded) continue;
    expand(static_cast<std::int32_t>(id));
    work_.tick(64);
  }
  gather_loss_edges();
  cached_without_loops_ = push_without_loops(cycle);
  if (cached_without_loops_) return cycle;
  // Some states lead back to one another: their loops are solved apart.
  cycle = Cycle{};
  for (State& state : states_) {
    state.inflow = 0;
    state.stop[0] = state.stop[1] = -1;
  }
  order_states();
  states_[0].inflow = 1.0;
  // Tarjan completes a component after every component it leads to.
  for (std::size_t c = component_starts_.size() - 1; c-- > 0;)
    push_forward(component_starts_[c], component_starts_[c + 1], cycle);
  return cycle;
}

// Every outcome of the cycle's states that the loss test stops on a rung
// within the street limit, lowest threshold first.
void Solver::gather_loss_edges() {
  loss_edges_.clear();
  add_loss_edges(0);
}

void Solver::add_loss_edges(std::size_t first_state) {
  for (std::size_t id = first_state; id < states_.size(); ++id) {
    for (int k = 0; k < 2; ++k) {
      const Next& next = states_[id].next[k];
      if (next.ending != Ending::loss_limit || !ladder_[next.rung].within_street_limit) continue;
      const Rung& rung = ladder_[next.rung];
      const std::int64_t threshold = rung.min_balance > std::numeric_limits<std::int64_t>::max() - next.value
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : rung.min_balance + next.value;
      loss_edges_.push_back(LossEdge{threshold, static_cast<std::int32_t>(id), k});
      std::push_heap(loss_edges_.begin(), loss_edges_.end(), std::greater<>());
    }
  }
  work_.tick(4 * (states_.size() - first_state));
}

// The cycle in hand grown in place for `last_high`, past the highs it
// served: the loss test lets through the outcomes whose threshold it has
// reached, and only the states downstream of them change. Each of those
// is played again with the probability it gains (what the stop took
// before), in an order in which every state comes after those that lead to
// it; the cycle's sums take the differences. False, with the cycle in hand
// unchanged, where the states downstream lead back to one another: the
// caller solves the cycle afresh.
bool Solver::grow_cycle(std::int64_t last_high) {
  last_high_ = last_high;
  valid_from_ = cached_from_;
  valid_until_ = std::numeric_limits<std::int64_t>::max();
  const std::size_t known = states_.size();
  opened_.clear();
  while (!loss_edges_.empty() && loss_edges_.front().threshold <= last_high) {
    std::pop_heap(loss_edges_.begin(), loss_edges_.end(), std::greater<>());
    const LossEdge edge = loss_edges_.back();
    loss_edges_.pop_back();
    const Next stopped = state_at(edge.state).next[edge.outcome];
    const Next next = classify(stopped.rung, stopped.value);
    state_at(edge.state).next[edge.outcome] = next;
    opened_.push_back(edge);
  }
  for (std::size_t id = known; id < states_.size(); ++id) {
    expand(static_cast<std::int32_t>(id));
    work_.tick(64);
  }
  add_loss_edges(known);
  valid_until_ = loss_edges_.empty() ? std::numeric_limits<std::int64_t>::max() : loss_edges_.front().threshold;

  // The states downstream of those let through, then the moves among them
  // still to arrive at each.
  const std::size_t n = states_.size();
  if (downstream_mark_.size() < n) downstream_mark_.resize(n, 0);
  if (waiting_.size() < n) waiting_.resize(n, 0);
  if (added_.size() < n) added_.resize(n, 0.0);
  if (++downstream_stamp_ == 0) {
    std::fill(downstream_mark_.begin(), downstream_mark_.end(), 0);
    downstream_stamp_ = 1;
  }
  const std::uint32_t stamp = downstream_stamp_;
  downstream_.clear();
  const auto reach = [&](const Next& next) {
    if (next.ending != Ending::state) return;
    const auto to = static_cast<std::size_t>(next.value);
    if (downstream_mark_[to] == stamp) return;
    downstream_mark_[to] = stamp;
    waiting_[to] = 0;
    downstream_.push_back(static_cast<std::int32_t>(to));
  };
  for (const LossEdge& edge : opened_) reach(state_at(edge.state).next[edge.outcome]);
  for (std::size_t i = 0; i < downstream_.size(); ++i)
    for (const Next& next : state_at(downstream_[i]).next) reach(next);
  for (const std::int32_t id : downstream_)
    for (const Next& next : state_at(id).next)
      if (next.ending == Ending::state) ++waiting_[static_cast<std::size_t>(next.value)];
  ready_.clear();
  for (const std::int32_t id : downstream_)
    if (waiting_[static_cast<std::size_t>(id)] == 0) ready_.push_back(id);
  for (std::size_t i = 0; i < ready_.size(); ++i)
    for (const Next& next : state_at(ready_[i]).next)
      if (next.ending == Ending::state && --waiting_[static_cast<std::size_t>(next.value)] == 0)
        ready_.push_back(static_cast<std::int32_t>(next.value));
  work_.tick(16 * downstream_.size() + 8 * opened_.size());
  if (ready_.size() != downstream_.size()) return false;

  // What the stops let through took before now goes on.
  Cycle& cycle = cached_;
  for (const LossEdge& edge : opened_) {
    State& from = state_at(edge.state);
    Stop& stop = cycle.stops[static_cast<std::size_t>(from.stop[edge.outcome])];
    from.stop[edge.outcome] = -1;
    stop.passed = true;
    if (have_sums_) add_to_stop_sums(stop, -stop.probability);
    const Next& next = from.next[edge.outcome];
    if (next.ending == Ending::state)
      added_[static_cast<std::size_t>(next.value)] += stop.probability;
    else
      cycle.over_cap += stop.probability;  // the only other way past the loss test below the high
    stop.probability = 0;
  }
  added_highs_.clear();
  for (const std::int32_t id : ready_) {
    State& state = state_at(id);
    const double mass = added_[static_cast<std::size_t>(id)];
    added_[static_cast<std::size_t>(id)] = 0;
    state.inflow += mass;
    cycle.spins += mass;
    cycle.staked_cents += mass * static_cast<double>(ladder_[state.rung].stake);
    const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
    for (int k = 0; k < 2; ++k) {
      const Next& next = state.next[k];
      const double share = mass * chances[k];
      switch (next.ending) {
        case Ending::state:
          added_[static_cast<std::size_t>(next.value)] += share;
          break;
        case Ending::new_high:
          added_highs_.emplace_back(next.value, share);
          if (have_sums_) add_to_gain_sums(next.value, share);
          break;
        case Ending::over_cap:
          cycle.over_cap += share;
          break;
        case Ending::loss_limit:
        case Ending::street_limit:
          if (state.stop[k] >= 0) {
            cycle.stops[static_cast<std::size_t>(state.stop[k])].probability += share;
          } else {
            deliver(next, share, cycle, state.stop[k]);
            const Stop& stop = cycle.stops.back();
            if (have_sums_ && stop.beyond_street_limit && stop.threshold > sums_.high) {
              sums_.street_ahead.emplace_back(stop.threshold, state.stop[k]);
              std::push_heap(sums_.street_ahead.begin(), sums_.street_ahead.end(), std::greater<>());
            }
          }
          if (have_sums_) add_to_stop_sums(cycle.stops[static_cast<std::size_t>(state.stop[k])], share);
          break;
      }
    }
  }
  work_.tick(8 * ready_.size());

  // The new highs' probabilities join their gains (they only grow: no gain
  // goes). A gain the cycle did not have waits among its added gains.
  std::stable_sort(added_highs_.begin(), added_highs_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto find = [](std::vector<std::pair<std::int64_t, double>>& gains, std::int64_t gain) {
    return std::lower_bound(gains.begin(), gains.end(), std::make_pair(gain, -HUGE_VAL));
  };
  bool merge = false;
  for (const auto& [gain, probability] : added_highs_) {
    if (const auto at = find(cycle.gains, gain); at != cycle.gains.end() && at->first == gain) {
      at->second += probability;
    } else if (const auto waiting = find(cycle.added_gains, gain);
               waiting != cycle.added_gains.end() && waiting->first == gain) {
      waiting->second += probability;
    } else {
      cycle.added_gains.insert(waiting, {gain, probability});
      merge = merge || gain == 0;  // the same high is told by the first gain
    }
  }
  work_.tick(16 * added_highs_.size() + cycle.added_gains.size());
  if (merge || cycle.added_gains.size() > most_added_gains) {
    merge_added_gains();
  } else if (have_sums_) {
    sums_.added_to_goal = static_cast<std::size_t>(find(cycle.added_gains, ladder_.goal_cents() - sums_.high) -
                                                   cycle.added_gains.begin());
  }
  return true;
}

// The added gains of the cycle in hand merged into its gains.
void Solver::merge_added_gains() {
  Cycle& cycle = cached_;
  if (cycle.added_gains.empty()) return;
  std::vector<std::pair<std::int64_t, double>> merged(cycle.gains.size() + cycle.added_gains.size());
  std::merge(cycle.gains.begin(), cycle.gains.end(), cycle.added_gains.begin(), cycle.added_gains.end(),
             merged.begin());
  cycle.gains.swap(merged);
  cycle.added_gains.clear();
  work_.tick(cycle.gains.size() / 4);
  if (have_sums_) {
    sums_.first_to_goal =
        static_cast<std::size_t>(std::lower_bound(cycle.gains.begin(), cycle.gains.end(),
                                                  std::make_pair(ladder_.goal_cents() - sums_.high, -HUGE_VAL)) -
                                 cycle.gains.begin());
    sums_.added_to_goal = 0;
  }
}

// Plays every state of the cycle in hand once all the states that lead to
// it have been played (an order found as it goes: a count of the moves
// still to arrive at each state). False, with the cycle's sums left half
// done, when some states lead back to one another, so that the count of
// some never comes down to nothing.
bool Solver::push_without_loops(Cycle& cycle) {
  const std::size_t n = states_.size();
  waiting_.assign(n, 0);
  for (const State& state : states_)
    for (const Next& next : state.next)
      if (next.ending == Ending::state) ++waiting_[static_cast<std::size_t>(next.value)];
  if (waiting_[0] != 0) return false;
  ready_.clear();
  ready_.push_back(0);
  states_[0].inflow = 1.0;
  for (std::size_t i = 0; i < ready_.size(); ++i) {
    const std::int32_t id = ready_[i];
    play(id, state_at(id).inflow, cycle, false);
    for (const Next& next : state_at(id).next)
      if (next.ending == Ending::state && --waiting_[static_cast<std::size_t>(next.value)] == 0)
        ready_.push_back(static_cast<std::int32_t>(next.value));
  }
  work_.tick(8 * n);
  return ready_.size() == n;
}

// The new highs of a cycle summed by gain, in increasing gain, each sum in
// the order its outcomes arrived: in a row of buckets by gain where the
// gains span no more than a few times their number, sorted otherwise.
void Solver::sum_by_gain(Cycle& cycle) {
  auto& highs = cycle.new_highs;
  cycle.gains.clear();
  std::int64_t largest = 0;
  for (const auto& [gain, probability] : highs) largest = std::max(largest, gain);
  if (largest < 4 * static_cast<std::int64_t>(highs.size()) + 1024) {
    by_gain_.assign(static_cast<std::size_t>(largest) + 1, -1.0);
    for (const auto& [gain, probability] : highs) {
      double& bucket = by_gain_[static_cast<std::size_t>(gain)];
      bucket = bucket < 0 ? probability : bucket + probability;
    }
    for (std::size_t gain = 0; gain < by_gain_.size(); ++gain)
      if (by_gain_[gain] >= 0) cycle.gains.emplace_back(static_cast<std::int64_t>(gain), by_gain_[gain]);
  } else {
    std::stable_sort(highs.begin(), highs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < highs.size();) {
      const std::int64_t gain = highs[i].first;
      double probability = 0;
      for (; i < highs.size() && highs[i].first == gain; ++i) probability += highs[i].second;
      cycle.gains.emplace_back(gain, probability);
    }
  }
  work_.tick(4 * highs.size() + by_gain_.size() / 8);
  highs.clear();
  highs.shrink_to_fit();
}

// The cycle for `last_high`, solved or reused. A cycle's sums are laid out
// once it serves a second high (a cycle that serves one costs no more than
// summing its stops and gains once).
const Cycle& Solver::cycle_at(std::int64_t last_high) {
  if (have_cached_ && cached_from_ <= last_high && last_high < cached_until_) {
    if (have_sums_) move_sums_to(last_high);
    return cached_;
  }
  const bool grown = !extras_.reference && have_cached_ && cached_without_loops_ && last_high >= cached_until_ &&
                     !states_.empty() && grow_cycle(last_high);
  ++cycle_changes_;
  last_change_grown_ = grown;
  if (!grown) {
    have_sums_ = false;
    cached_ = play_cycle(last_high);
    sum_by_gain(cached_);
    if (!extras_.reference) lay_out_sums(last_high);
  } else {
    move_sums_to(last_high);
  }
  cached_from_ = valid_from_;
  cached_until_ = valid_until_;
  have_cached_ = true;
  // A grown cycle keeps every gain it had: only those it adds can make the lattice finer.
  if (!grown) gains_gcd_ = 0;
  for (const auto& [gain, probability] : grown ? added_highs_ : cached_.gains) gains_gcd_ = std::gcd(gains_gcd_, gain);
  work_.tick(grown ? added_highs_.size() : cached_.gains.size());
  high_step_ = gains_gcd_ == 0 ? 1 : gains_gcd_;
  ++statistics_.cycles_solved;
  statistics_.largest_cycle = std::max(statistics_.largest_cycle, states_.size());
  return cached_;
}

// One cycle start played: `mass` is the probability of reaching it. Its
// stops and the goals it reaches are summed; the cycles it starts go to
// `cycle_starts` unless that is null. Returns how often it is played.
Compensated Solver::play_high(std::int64_t last_high, Compensated mass, CycleStarts* cycle_starts) {
  const std::int64_t goal = ladder_.goal_cents();
  ++statistics_.cycles_played;
  // The share of the way to the goal: every high costs about as much as the
  // next, where the probability settled so far grows unevenly with the work.
  const std::int64_t start = ladder_.start_cents();
  work_.set_done(static_cast<double>(last_high - start) / static_cast<double>(goal - start));
  work_.tick(64);
  const Cycle& cycle = cycle_at(last_high);
  if (cycle_starts || finals_.wanted()) merge_added_gains();  // every gain below, in order
  const Settled settled = settle(last_high);
  if (!have_sums_) work_.tick(cycle.stops.size() + cycle.gains.size());
  const double same_high = !cycle.gains.empty() && cycle.gains.front().first == 0 ? cycle.gains.front().second : 0;
  // Every return to this same start plays the cycle again.
  const Compensated plays = mass / (1.0 - same_high);
  const double times = plays.value();

  // Products rounded once, each an error of its own size: the terms of the
  // probabilities, the spins and the stakes are positive, and the nets'
  // are summed exactly enough before they are rounded.
  loss_limit_ += times * settled.loss_limit.value();
  street_limit_ += times * settled.street_limit.value();
  net_cents_ += times * settled.net_cents.value();
  over_cap_ += times * cycle.over_cap;
  spins_ += times * cycle.spins;
  staked_cents_ += times * cycle.staked_cents;
  if (finals_.wanted()) {
    for (const Stop& stop : cycle.stops)
      if (!stop.passed) finals_.add(last_high - stop.deficit, times * stop.probability);
    work_.tick(8 * cycle.stops.size());
    need_state_memory();
  }
  // The gains in increasing order: those that start another cycle, then
  // those that meet the goal.
  const auto& gains = cycle.gains;
  std::size_t g = !gains.empty() && gains.front().first == 0 ? 1 : 0;
  const auto first_to_goal =
      static_cast<std::size_t>(std::lower_bound(gains.begin() + static_cast<std::ptrdiff_t>(g), gains.end(),
                                                std::make_pair(goal - last_high, -HUGE_VAL)) -
                               gains.begin());
  if (cycle_starts) {
    if (!gains.empty()) cycle_starts->reach(gains.back().first);
    cycle_starts->add(last_high, gains.data() + g, first_to_goal - g, times);
    work_.tick(first_to_goal - g);
  }
  const Reached reached = reach_goal(last_high);
  goal_ += times * reached.goal.value();
  net_cents_ += times * reached.net_cents.value();
  if (finals_.wanted()) {
    for (g = first_to_goal; g < gains.size(); ++g) finals_.add(last_high + gains[g].first, times * gains[g].second);
  }
  return plays;
}

// Whether the rest of the solve, from `last_high` just played, can gather
// each cycle start's probability from the starts below it (`pull_from`):
// the highs still to play lie on the lattice of the gains of every cycle
// up to the goal, and the cycle in hand has gains enough to pay. Where the
// cycle in hand does not serve every high up to the goal, it grows with
// the high, and every cycle it grows into is part of the one at the
// highest high below the goal: that one, solved once here, gives the
// lattice and every gain the rest of the solve can meet. Not where its
// states lead back to one another (each high would solve its cycle afresh).
bool Solver::may_pull_from(std::int64_t last_high, const CycleStarts& cycle_starts) {
  constexpr std::size_t fewest_gains = 32;
  constexpr std::int64_t most_positions = std::int64_t{1} << 24;
  const std::int64_t goal = ladder_.goal_cents();
  merge_added_gains();
  if (statistics_.cycles_played < next_pull_check_ || !cycle_starts.ring() || !have_cached_ ||
      cached_.gains.size() < fewest_gains || (goal - last_high) / high_step_ > most_positions)
    return false;
  if (cached_until_ >= goal) {
    pull_gains_.clear();
    for (const auto& [gain, probability] : cached_.gains)
      if (gain != 0) pull_gains_.push_back(gain);
    pull_step_ = high_step_;
  } else {
    if (!cached_without_loops_ || tried_final_cycle_) return false;
    tried_final_cycle_ = true;
    // The cycle in hand is set aside while that one is solved (its states
    // counted against the memory limit), and taken up again after.
    std::vector<State> states;
    StateTable table;
    std::vector<LossEdge> loss_edges;
    states.swap(states_);
    std::swap(table, table_);
    loss_edges.swap(loss_edges_);
    const bool without_loops = cached_without_loops_;
    const std::vector<bool> played = played_;  // the rungs it meets are not all played
    set_aside_bytes_ = static_cast<double>(states.size()) * bytes_per_state;
    const Cycle last = play_cycle(goal - 1);
    set_aside_bytes_ = 0;
    const bool last_without_loops = cached_without_loops_;
    states.swap(states_);
    std::swap(table, table_);
    loss_edges.swap(loss_edges_);
    cached_without_loops_ = without_loops;
    played_ = played;
    if (!last_without_loops) return false;
    pull_gains_.clear();
    pull_step_ = 0;
    for (const auto& [gain, probability] : last.new_highs) {
      if (gain == 0) continue;
      pull_gains_.push_back(gain);
      pull_step_ = std::gcd(pull_step_, gain);
    }
    std::sort(pull_gains_.begin(), pull_gains_.end());
    pull_gains_.erase(std::unique(pull_gains_.begin(), pull_gains_.end()), pull_gains_.end());
    work_.tick(8 * last.new_highs.size());
    if (pull_step_ == 0 || (goal - last_high) / pull_step_ > most_positions) return false;
  }
  for (const std::int64_t high : cycle_starts.highs()) {
    if ((high - last_high) % pull_step_ != 0) {
      next_pull_check_ = statistics_.cycles_played + 1024;
      return false;
    }
  }
  return true;
}

// A change to the probability of one gain, for the cycles started at a
// position (in steps of the lattice above where gathering began) and
// above: it reaches the starts from that position plus the gain on.
struct GainChange {
  std::int64_t reaches;
  std::int32_t gain;  // its place among the gains
  double change;
  bool operator>(const GainChange& other) const noexcept { return reaches > other.reaches; }
};

// The rest of the solve from `from`. Rather than each start handing its
// probability on to every start its gains reach (scattered additions), each
// start gathers what reaches it from the starts below (lowest start first,
// after what arrived before `from`); eight consecutive starts on the
// lattice (sixteen in AVX2 lanes) gather side by side. Where the cycle
// grows with the high, the chances of its gains change from the start
// where it grew on; each change is held until the starts it reaches, and
// joins the chances gathered from there on (the lanes it reaches within a
// block of starts take it apart).
void Solver::pull_from(std::int64_t from, CycleStarts& cycle_starts) {
  const auto width = static_cast<std::int64_t>(lanes());  // as `gather_starts` takes them
  const std::int64_t step = pull_step_;
  const std::int64_t positions = (ladder_.goal_cents() - 1 - from) / step;  // above `from`, below the goal
  const auto gains = static_cast<std::ptrdiff_t>(pull_gains_.size());
  std::vector<std::int64_t> gain_steps(pull_gains_.size());
  for (std::size_t j = 0; j < pull_gains_.size(); ++j) gain_steps[j] = pull_gains_[j] / step;
  // The chances gathered with, and those of the cycle last played.
  std::vector<double> gain_chances(pull_gains_.size(), 0.0), latest(pull_gains_.size(), 0.0);
  const auto place_of = [&](std::int64_t gain) {
    const auto at = std::lower_bound(pull_gains_.begin(), pull_gains_.end(), gain);
    if (at == pull_gains_.end() || *at != gain)
      throw std::logic_error("a cycle met a gain the cycle at the highest high does not have");
    return static_cast<std::size_t>(at - pull_gains_.begin());
  };
  for (const auto& [gain, probability] : cached_.gains) {
    if (gain == 0) continue;
    const std::size_t j = place_of(gain);
    gain_chances[j] = latest[j] = probability;
  }
  // How often each start is played, by position above `from`, after room
  // for the positions below it that its gains look back to (never played).
  const std::int64_t room = std::max(gain_steps.back(), width);
  const auto cells = static_cast<std::size_t>(room + positions + 1 + width);
  work_.need(
      static_cast<double>(states_.size()) * bytes_per_state + cycle_starts_bytes_ + 9.0 * static_cast<double>(cells),
      "the cycle starts up to the goal", 9.0);
  std::vector<double> plays(cells, 0.0);
  std::vector<std::uint8_t> played(cells, 0);
  // Gains of a start before the block of `width` and those that may lie within it.
  std::ptrdiff_t small = 0;
  while (small < gains && gain_steps[static_cast<std::size_t>(small)] < width) ++small;
  std::vector<GainChange> changes;  // a heap, by the first position each reaches
  std::uint64_t seen_changes = cycle_changes_;
  // After `at` is played: what changed in the cycle it played, held for the starts it reaches.
  const auto note_changes = [&](std::int64_t position) {
    if (cycle_changes_ == seen_changes) return;
    seen_changes = cycle_changes_;
    const auto hold = [&](std::size_t j, double change) {
      if (change == 0) return;
      latest[j] += change;
      changes.push_back(GainChange{position + gain_steps[j], static_cast<std::int32_t>(j), change});
      std::push_heap(changes.begin(), changes.end(), std::greater<>());
    };
    if (last_change_grown_) {
      for (const auto& [gain, change] : added_highs_)
        if (gain != 0) hold(place_of(gain), change);
      work_.tick(16 * added_highs_.size());
      return;
    }
    // Solved afresh: every chance may differ.
    std::vector<double> now(pull_gains_.size(), 0.0);
    for (const auto& [gain, probability] : cached_.gains)
      if (gain != 0) now[place_of(gain)] = probability;
    for (std::size_t j = 0; j < now.size(); ++j) hold(j, now[j] - latest[j]);
    work_.tick(16 * now.size());
  };
  // Changes that reach into the block, for the gains that lie within it, by lane.
  std::vector<GainChange> in_block;

  for (std::int64_t first = 1; first <= positions; first += width) {
    double gathered[16];
    bool arrived[16];
    for (std::int64_t k = 0; k < width; ++k) {
      const auto [any, mass] =
          k + first <= positions ? cycle_starts.take(from + (first + k) * step) : std::pair<bool, double>{false, 0.0};
      arrived[k] = any;
      gathered[k] = mass;
    }
    // The changes that reach the whole block join the chances; those that
    // reach only its later lanes are taken apart.
    in_block.clear();
    std::size_t partial_from = 0;
    while (!changes.empty() && changes.front().reaches < first + width) {
      std::pop_heap(changes.begin(), changes.end(), std::greater<>());
      const GainChange change = changes.back();
      changes.pop_back();
      if (change.reaches <= first)
        gain_chances[static_cast<std::size_t>(change.gain)] += change.change;
      else
        in_block.push_back(change);
    }
    // From starts below the block, lowest first: a start never played adds
    // +0.0, which leaves a sum of probabilities as it is.
    gather_starts(gain_steps.data() + small, gain_chances.data() + small, gains - small, plays.data() + (room + first),
                  gathered);
    work_.tick(static_cast<std::uint64_t>(gains * width));
    for (const GainChange& change : in_block) {
      const auto j = static_cast<std::size_t>(change.gain);
      if (static_cast<std::ptrdiff_t>(j) < small) continue;
      for (std::int64_t k = change.reaches - first; k < width; ++k)
        gathered[k] += plays[static_cast<std::size_t>(room + first + k - gain_steps[j])] * change.change;
      gain_chances[j] += change.change;
    }
    for (std::int64_t k = 0; k < width && first + k <= positions; ++k) {
      const std::int64_t at = room + first + k;
      // The changes of the gains within the block that reach this lane:
      // those held before the block, then those of the starts it played.
      for (; partial_from < in_block.size(); ++partial_from) {
        const GainChange& change = in_block[partial_from];
        if (change.reaches > first + k) break;
        if (change.gain < small) gain_chances[static_cast<std::size_t>(change.gain)] += change.change;
      }
      while (!changes.empty() && changes.front().reaches <= first + k) {
        std::pop_heap(changes.begin(), changes.end(), std::greater<>());
        gain_chances[static_cast<std::size_t>(changes.back().gain)] += changes.back().change;
        changes.pop_back();
      }
      for (std::ptrdiff_t j = small; j-- > 0;)
        gathered[k] += plays[static_cast<std::size_t>(at - gain_steps[static_cast<std::size_t>(j)])] *
                       gain_chances[static_cast<std::size_t>(j)];
      // A start is played once anything reached it, even a probability
      // too small to be told from zero.
      bool reached = arrived[k] || gathered[k] != 0;
      for (std::ptrdiff_t j = 0; !reached && j < gains; ++j)
        reached = played[static_cast<std::size_t>(at - gain_steps[static_cast<std::size_t>(j)])] != 0 &&
                  gain_chances[static_cast<std::size_t>(j)] != 0;
      if (!reached) continue;
      plays[static_cast<std::size_t>(at)] = play_high(from + (first + k) * step, gathered[k], nullptr).value();
      played[static_cast<std::size_t>(at)] = 1;
      note_changes(first + k);
    }
    // What is left of the block's changes (past its last lane played).
    for (; partial_from < in_block.size(); ++partial_from)
      if (in_block[partial_from].gain < small)
        gain_chances[static_cast<std::size_t>(in_block[partial_from].gain)] += in_block[partial_from].change;
  }
}

// The reference the tests hold the solve to: every cycle start scatters
// its probability over the starts its gains reach, and every stop and gain
// is summed term by term, all in compensated pairs, with no shortcut.
void Solver::run_reference() {
  const std::int64_t start = ladder_.start_cents();
  const std::int64_t goal = ladder_.goal_cents();
  const auto highs = static_cast<std::size_t>(goal - start);
  work_.need(17.0 * static_cast<double>(highs), "the cycle starts up to the goal", 17.0);
  std::vector<Compensated> reaching(highs);
  std::vector<std::uint8_t> reached(highs, 0);
  reaching[0] = 1.0;
  reached[0] = 1;
  for (std::size_t at = 0; at < highs; ++at) {
    if (!reached[at]) continue;
    const std::int64_t last_high = start + static_cast<std::int64_t>(at);
    const Compensated plays = play_high(last_high, reaching[at], nullptr);
    for (const auto& [gain, probability] : cached_.gains) {
      const auto to = at + static_cast<std::size_t>(gain);
      if (gain == 0) continue;
      if (to >= highs) break;
      reaching[to] += plays * probability;
      reached[to] = 1;
    }
  }
}

Odds Solver::run() {
  const std::int64_t start = ladder_.start_cents();
  const std::int64_t goal = ladder_.goal_cents();
  CycleStarts cycle_starts;
  if (start >= goal) {
    goal_ = 1.0;
    if (finals_.wanted()) finals_.add(start, 1.0);
  } else if (extras_.reference) {
    run_reference();
  } else {
    cycle_starts.add(start, 1.0);
  }
  while (!cycle_starts.empty()) {
    const auto [last_high, mass] = cycle_starts.take_lowest();
    cycle_starts_bytes_ = cycle_starts.bytes();
    play_high(last_high, mass, &cycle_starts);
    if (may_pull_from(last_high, cycle_starts)) {
      pull_from(last_high, cycle_starts);
      break;
    }
  }
  finals_.finish();
  Odds odds;
  odds.goal = goal_.value();
  odds.loss_limit = loss_limit_.value();
  odds.street_limit = street_limit_.value();
  odds.expected_spins = spins_.value();
  odds.expected_staked = staked_cents_.value() / 100.0;
  odds.expected_net = net_cents_.value() / 100.0;
  if (extras_.over_cap) *extras_.over_cap = over_cap_.value();
  latest_statistics = statistics_;
  if (extras_.played) {
    for (std::size_t id = 0; id < played_.size(); ++id) {
      if (!played_[id]) continue;
      const Rung& rung = ladder_[static_cast<std::int32_t>(id)];
      extras_.played->emplace_back(rung.stake, rung.hit_return);
    }
  }
  return odds;
}

}  // namespace

SolveStatistics last_solve_statistics() noexcept { return latest_statistics; }

Odds solve(const Settings& settings, Work& work, const SolveExtras& extras) {
  if (!simulator_arguments_supported(settings.base_unit, settings.initial_balance, settings.goal, settings.max_loss)) {
    throw std::domain_error("the exact odds need finite amounts of at most 2**" +
                            std::to_string(simulator_argument_bound_exponent) +
                            " and a base unit of at least one cent");
  }
  if (std::isnan(settings.street_limit)) throw std::domain_error("the street limit must be a number");
  return Solver(settings, work, extras).run();
}

}  // namespace trio_tempo::odds
