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
  bool on_stack = false;
  bool expanded = false;  // `next` and `hit_chance` known
};

// One cycle played from its start with probability 1.
// A stop within a cycle: a loss stop while the last high is below the
// threshold, a street stop from there on (a rung within the street limit is
// only ever met below it).
struct Stop {
  std::int64_t deficit;
  double probability;
  std::int64_t threshold;
};

struct Cycle {
  std::vector<std::pair<std::int64_t, double>> new_highs;  // gain in cents, probability
  std::vector<std::pair<std::int64_t, double>> gains;      // the same summed by gain, in increasing gain
  std::vector<Stop> stops;                                 // in the order they were reached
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

// The sums of a cycle that depend on the last high only through where it
// falls among the thresholds of the stops and the gains of the cycle: laid
// out once the cycle serves a second high, after which each high costs two
// binary searches. Sums of pairs, rounded once each, so each figure is as
// accurate as its terms, whatever their number.
struct CycleSums {
  std::vector<std::int64_t> thresholds;  // distinct, increasing
  // [k]: the stops whose threshold is past the k lowest: those the loss
  // test stops at a high with k thresholds at or below it.
  std::vector<Compensated> loss_from;
  Compensated stops, stop_offsets;  // sum of p; of p * (-deficit - start)
  // [i]: the gains from the i-th (in increasing gain) on: sum of p; of p * gain.
  std::vector<Compensated> gains_from, gain_cents_from;
};

class Solver {
 public:
  Solver(const Settings& settings, Work& work, const SolveExtras& extras)
      : ladder_(settings), work_(work), finals_(extras.finals), extras_(extras) {}

  Odds run();

 private:
  Cycle play_cycle(std::int64_t last_high);
  Next classify(std::int32_t rung, std::int64_t deficit);
  void expand(std::int32_t state);
  void order_states();
  bool push_without_loops(Cycle& cycle);
  void push_forward(std::size_t first, std::size_t end, Cycle& cycle);
  void solve_loop(std::size_t first, std::size_t end, Cycle& cycle);
  void play(std::int32_t state, double mass, Cycle& cycle, bool outside_only);
  void deliver(const Next& next, double mass, Cycle& cycle);
  void sum_by_gain(Cycle& cycle);
  void lay_out_sums();
  Settled settle(std::int64_t last_high) const;
  Reached reach_goal(std::int64_t last_high, std::size_t first_to_goal) const;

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
  // The odds, summed in cents, turned into currency at the end.
  Compensated goal_, loss_limit_, street_limit_, over_cap_, spins_, staked_cents_, net_cents_;

  // The last cycle played, and the last highs for which each of its loss
  // tests answers as it did: within them the cycle is the same state for
  // state, so its sums are too, all but the net, which is summed again.
  std::int64_t valid_from_ = 0, valid_until_ = 0;
  Cycle cached_;
  bool have_cached_ = false;
  std::int64_t cached_from_ = 0, cached_until_ = 0;
  SolveStatistics statistics_;

  // The sums of the cycle in hand, once it serves a second high, and the
  // step of the lattice of its gains.
  std::size_t cached_uses_ = 0;
  CycleSums sums_;
  bool have_sums_ = false;
  std::vector<double> by_gain_;  // buckets for `sum_by_gain`
  std::int64_t high_step_ = 1;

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
};

// What one state of a cycle costs at most, with room for the containers to
// double: the state itself, its slots in the table, Tarjan's stacks and a
// stop of the cycle.
constexpr double bytes_per_state = 3.0 * sizeof(State) + 6.0 * 24 + 3.0 * 16 + 2.0 * 2 * sizeof(Stop);

void Solver::need_state_memory() const {
  work_.need(static_cast<double>(states_.size() + 1) * bytes_per_state + cycle_starts_bytes_ + finals_.bytes(),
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

void Solver::deliver(const Next& next, double mass, Cycle& cycle) {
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
  cycle.stops.push_back(Stop{next.value, mass, threshold});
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

// Lays the sums of the cycle in hand out for `settle` and `reach_goal`.
void Solver::lay_out_sums() {
  const std::int64_t start = ladder_.start_cents();
  CycleSums& sums = sums_;
  // Only the thresholds among the highs the cycle serves split its stops
  // differently from one high to another; a stop past them all counts for
  // the loss limit at each (every stop of the loss test is).
  std::vector<std::pair<std::int64_t, double>> by_threshold;
  Compensated past;
  sums.stops = sums.stop_offsets = Compensated{};
  for (const Stop& stop : cached_.stops) {
    if (stop.threshold >= cached_until_)
      past += stop.probability;
    else if (stop.threshold > cached_from_)
      by_threshold.emplace_back(stop.threshold, stop.probability);
    sums.stops += stop.probability;
    // Cents are whole numbers well within a double's 53 bits: the offset is exact.
    sums.stop_offsets += Compensated::two_product(stop.probability, static_cast<double>(-stop.deficit - start));
  }
  std::sort(by_threshold.begin(), by_threshold.end());
  sums.thresholds.clear();
  sums.loss_from.clear();
  sums.loss_from.push_back(past);
  for (std::size_t i = by_threshold.size(); i-- > 0;) {
    past += by_threshold[i].second;
    if (i == 0 || by_threshold[i - 1].first != by_threshold[i].first) {
      sums.thresholds.push_back(by_threshold[i].first);
      sums.loss_from.push_back(past);
    }
  }
  std::reverse(sums.thresholds.begin(), sums.thresholds.end());
  std::reverse(sums.loss_from.begin(), sums.loss_from.end());

  const auto& gains = cached_.gains;
  sums.gains_from.assign(gains.size() + 1, Compensated{});
  sums.gain_cents_from.assign(gains.size() + 1, Compensated{});
  for (std::size_t i = gains.size(); i-- > 0;) {
    sums.gains_from[i] = sums.gains_from[i + 1] + gains[i].second;
    sums.gain_cents_from[i] =
        sums.gain_cents_from[i + 1] + Compensated::two_product(gains[i].second, static_cast<double>(gains[i].first));
  }
  work_.tick(4 * cached_.stops.size() + 16 * (by_threshold.size() + gains.size()));
  have_sums_ = true;
}

// What the stops of the cycle in hand come to at one last high: which
// limit each counts for (the loss limit below its threshold, the street
// limit from there on) and the net it leaves.
Settled Solver::settle(std::int64_t last_high) const {
  Settled settled;
  if (have_sums_) {
    const CycleSums& sums = sums_;
    const auto split = static_cast<std::size_t>(
        std::upper_bound(sums.thresholds.begin(), sums.thresholds.end(), last_high) - sums.thresholds.begin());
    settled.loss_limit = sums.loss_from[split];
    settled.street_limit = sums.stops - sums.loss_from[split];
    // The net is linear in the high: sum of p * (high - deficit - start).
    settled.net_cents = Compensated::two_product(static_cast<double>(last_high), sums.stops.hi) +
                        Compensated::two_product(static_cast<double>(last_high), sums.stops.lo) + sums.stop_offsets;
    return settled;
  }
  const std::int64_t start = ladder_.start_cents();
  // Each product rounded once: an error of its own size, while the sums
  // keep theirs.
  for (const Stop& stop : cached_.stops) {
    (last_high < stop.threshold ? settled.loss_limit : settled.street_limit) += stop.probability;
    settled.net_cents += stop.probability * static_cast<double>(last_high - stop.deficit - start);
  }
  return settled;
}

// The gains of the cycle in hand from `first_to_goal` on, which meet the
// goal from `last_high`: their probability and the net they leave.
Reached Solver::reach_goal(std::int64_t last_high, std::size_t first_to_goal) const {
  const double above_start = static_cast<double>(last_high - ladder_.start_cents());
  Reached reached;
  if (have_sums_) {
    const Compensated& gains = sums_.gains_from[first_to_goal];
    reached.goal = gains;
    reached.net_cents = Compensated::two_product(above_start, gains.hi) +
                        Compensated::two_product(above_start, gains.lo) + sums_.gain_cents_from[first_to_goal];
    return reached;
  }
  const auto& gains = cached_.gains;
  for (std::size_t g = first_to_goal; g < gains.size(); ++g) {
    reached.goal += gains[g].second;
    reached.net_cents += gains[g].second * (above_start + static_cast<double>(gains[g].first));
  }
  return reached;
}

// One state played `mass` times in expectation; with `outside_only`, the
// outcomes that stay inside its loop are left out (the loop's solution has
// counted them already).
void Solver::play(std::int32_t id, double mass, Cycle& cycle, bool outside_only) {
  const State& state = state_at(id);
  cycle.spins += mass;
  cycle.staked_cents += mass * static_cast<double>(ladder_[state.rung].stake);
  const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
  const Next next[2] = {state.next[0], state.next[1]};
  const std::int32_t component = state.component;
  for (int k = 0; k < 2; ++k) {
    if (outside_only && next[k].ending == Ending::state && state_at(next[k].value).component == component) {
      continue;
    }
    deliver(next[k], mass * chances[k], cycle);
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
    }
    work_.tick(4 * known);
  } else {
    valid_from_ = std::numeric_limits<std::int64_t>::min();
    table_.clear();
    states_.clear();
    const Next start = classify(ladder_.first(), 0);
    if (start.ending != Ending::state) {
      deliver(start, 1.0, cycle);
      return cycle;
    }
  }
  // Every state reached, each worked out once; those it adds come after it.
  for (std::size_t id = 0; id < states_.size(); ++id) {
    if (states_[id].expanded) continue;
    expand(static_cast<std::int32_t>(id));
    work_.tick(64);
  }
  if (push_without_loops(cycle)) return cycle;
  // Some states lead back to one another: their loops are solved apart.
  cycle = Cycle{};
  for (State& state : states_) state.inflow = 0;
  order_states();
  states_[0].inflow = 1.0;
  // Tarjan completes a component after every component it leads to.
  for (std::size_t c = component_starts_.size() - 1; c-- > 0;)
    push_forward(component_starts_[c], component_starts_[c + 1], cycle);
  return cycle;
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
    if (++cached_uses_ == 2 && !extras_.reference) lay_out_sums();
    return cached_;
  }
  cached_ = play_cycle(last_high);
  sum_by_gain(cached_);
  cached_from_ = valid_from_;
  cached_until_ = valid_until_;
  have_cached_ = true;
  cached_uses_ = 1;
  have_sums_ = false;
  high_step_ = 0;
  for (const auto& [gain, probability] : cached_.gains) high_step_ = std::gcd(high_step_, gain);
  if (high_step_ == 0) high_step_ = 1;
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
  work_.set_done(goal_.hi + loss_limit_.hi + street_limit_.hi + over_cap_.hi);
  work_.tick(64);
  const Cycle& cycle = cycle_at(last_high);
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
    for (const Stop& stop : cycle.stops) finals_.add(last_high - stop.deficit, times * stop.probability);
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
  const Reached reached = reach_goal(last_high, first_to_goal);
  goal_ += times * reached.goal.value();
  net_cents_ += times * reached.net_cents.value();
  if (finals_.wanted()) {
    for (g = first_to_goal; g < gains.size(); ++g) finals_.add(last_high + gains[g].first, times * gains[g].second);
  }
  return plays;
}

// Whether the rest of the solve, from `last_high` just played, can gather
// each cycle start's probability from the starts below it (`pull_from`):
// the cycle in hand serves every high up to the goal, the highs still to
// play lie on the lattice of its gains, and it has gains enough to pay.
bool Solver::may_pull_from(std::int64_t last_high, const CycleStarts& cycle_starts) {
  constexpr std::size_t fewest_gains = 32;
  constexpr std::int64_t most_positions = std::int64_t{1} << 24;
  if (statistics_.cycles_played < next_pull_check_ || !cycle_starts.ring() || !have_cached_ ||
      cached_until_ < ladder_.goal_cents() || cached_.gains.size() < fewest_gains ||
      (ladder_.goal_cents() - last_high) / high_step_ > most_positions)
    return false;
  for (const std::int64_t high : cycle_starts.highs()) {
    if ((high - last_high) % high_step_ != 0) {
      next_pull_check_ = statistics_.cycles_played + 1024;
      return false;
    }
  }
  return true;
}

// The rest of the solve once every high from `from` up to the goal plays
// the cycle in hand. Rather than each start handing its probability on to
// every start its gains reach (scattered additions), each start gathers
// what reaches it from the starts below, in the same order (lowest start
// first, after what arrived before `from`), so every sum is the same to the
// bit; eight consecutive starts on the lattice (sixteen in AVX2 lanes)
// gather side by side.
void Solver::pull_from(std::int64_t from, CycleStarts& cycle_starts) {
  const auto width = static_cast<std::int64_t>(lanes());  // as `gather_starts` takes them
  const std::int64_t step = high_step_;
  const std::int64_t positions = (ladder_.goal_cents() - 1 - from) / step;  // above `from`, below the goal
  std::vector<std::int64_t> gain_steps;
  std::vector<double> gain_chances;
  for (const auto& [gain, probability] : cached_.gains) {
    if (gain == 0) continue;
    gain_steps.push_back(gain / step);
    gain_chances.push_back(probability);
  }
  const auto gains = static_cast<std::ptrdiff_t>(gain_steps.size());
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

  for (std::int64_t first = 1; first <= positions; first += width) {
    double gathered[16];
    bool arrived[16];
    for (std::int64_t k = 0; k < width; ++k) {
      const auto [any, mass] =
          k + first <= positions ? cycle_starts.take(from + (first + k) * step) : std::pair<bool, double>{false, 0.0};
      arrived[k] = any;
      gathered[k] = mass;
    }
    // From starts below the block, lowest first: a start never played adds
    // +0.0, which leaves a sum of probabilities as it is.
    gather_starts(gain_steps.data() + small, gain_chances.data() + small, gains - small, plays.data() + (room + first),
                  gathered);
    work_.tick(static_cast<std::uint64_t>(gains * width));
    for (std::int64_t k = 0; k < width && first + k <= positions; ++k) {
      const std::int64_t at = room + first + k;
      for (std::ptrdiff_t j = small; j-- > 0;)
        gathered[k] += plays[static_cast<std::size_t>(at - gain_steps[static_cast<std::size_t>(j)])] *
                       gain_chances[static_cast<std::size_t>(j)];
      // A start is played once anything reached it, even a probability
      // too small to be told from zero.
      bool reached = arrived[k] || gathered[k] != 0;
      for (std::ptrdiff_t j = 0; !reached && j < gains; ++j)
        reached = played[static_cast<std::size_t>(at - gain_steps[static_cast<std::size_t>(j)])] != 0;
      if (!reached) continue;
      plays[static_cast<std::size_t>(at)] = play_high(from + (first + k) * step, gathered[k], nullptr).value();
      played[static_cast<std::size_t>(at)] = 1;
    }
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
