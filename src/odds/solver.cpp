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
// processor for it (GCC and Clang on x86-64, not in MSVC's runtime), the
// stops' nets of sixteen highs, and what reaches sixteen cycle starts, are
// summed in AVX2 lanes on machines that have them, chosen when the module
// loads.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_MSC_VER) && \
    !defined(TRIO_TEMPO_PORTABLE_LANES)
#define TRIO_TEMPO_AVX2_LANES 1
#include <immintrin.h>
#endif

#include "strategy/cents.hpp"
#include "state_table.hpp"

namespace trio_tempo::odds {
namespace {

thread_local SolveStatistics latest_statistics;

// Loops of states are solved by dense elimination: one of at most this many
// states, while the work (multiply-adds) over a whole solve stays below the
// budget; larger loops, and every loop once the budget is spent, by sparse
// elimination (`solve_sparse_loop`).
constexpr std::size_t largest_loop = 2048;
constexpr double loop_work_budget = 4e9;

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

// What the stops of a cycle come to at one last high.
struct Settled {
  double loss_limit = 0;
  double street_limit = 0;
  double net_cents = 0;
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
  void push_forward(std::size_t first, std::size_t end, Cycle& cycle);
  void solve_loop(std::size_t first, std::size_t end, Cycle& cycle);
  void solve_sparse_loop(std::size_t first, std::size_t end, Cycle& cycle);
  void play(std::int32_t state, double mass, Cycle& cycle, bool outside_only);
  void deliver(const Next& next, double mass, Cycle& cycle);
  void lay_out_stops();
  Settled settle(std::int64_t last_high);
  void settle_side_by_side(std::int64_t first_high);
  const Settled& split_sums(std::size_t split);

  void need_state_memory() const;
  const Cycle& cycle_at(std::int64_t last_high);
  double play_high(std::int64_t last_high, double mass, CycleStarts* cycle_starts);
  bool may_pull_from(std::int64_t last_high, const CycleStarts& cycle_starts);
  void pull_from(std::int64_t from, CycleStarts& cycle_starts);

  Ladder ladder_;
  Work& work_;
  FinalsTally finals_;
  const SolveExtras& extras_;
  std::vector<bool> played_;  // by rung
  double cycle_starts_bytes_ = 0;
  std::size_t next_pull_check_ = 0;
  Odds odds_;  // summed in cents, turned into currency at the end
  double over_cap_ = 0;

  // The last cycle played, and the last highs for which each of its loss
  // tests answers as it did: within them the cycle is the same state for
  // state, so its sums are too, all but the net, which is summed again.
  std::int64_t valid_from_ = 0, valid_until_ = 0;
  Cycle cached_;
  bool have_cached_ = false;
  std::int64_t cached_from_ = 0, cached_until_ = 0;
  SolveStatistics statistics_;

  // The stops of the cycle in hand, one column a field, and what they come
  // to at a few last highs on the lattice of its gains, worked out side by
  // side; the split into loss and street stops is kept for the highs that
  // split them alike.
  std::vector<double> stop_probability_, stop_offset_, stop_threshold_;
  std::vector<std::int64_t> thresholds_;  // distinct, increasing
  std::int64_t high_step_ = 1;
  std::array<Settled, 16> side_by_side_{};
  std::int64_t side_by_side_from_ = 0;
  bool have_side_by_side_ = false;
  // The loss and street sums of the splits from `splits_from_` on (a
  // split: how many thresholds lie at or below the high), eight at a time.
  std::array<Settled, 8> split_sums_{};
  std::size_t splits_from_ = 0;
  bool have_splits_ = false;

  StateTable table_;
  std::vector<State> states_;
  std::int64_t last_high_ = 0;

  // Tarjan's strongly connected components over the states of a cycle.
  std::vector<std::int32_t> stack_;
  std::vector<std::pair<std::int32_t, int>> calls_;
  std::vector<std::int32_t> components_;  // states, component by component, sinks first
  std::vector<std::size_t> component_starts_;
  std::int32_t next_index_ = 0;
  double loop_work_ = 0;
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
  const std::int32_t rung_id = states_[static_cast<std::size_t>(id)].rung;
  const std::int64_t deficit = states_[static_cast<std::size_t>(id)].deficit;
  const Rung rung = ladder_[rung_id];
  const std::int64_t after_hit = deficit + rung.stake - rung.hit_return;
  const Next hit =
      after_hit <= 0 ? Next{Ending::new_high, -1, -after_hit} : classify(ladder_.after_hit(rung_id), after_hit);
  const Next miss = classify(ladder_.after_miss(rung_id), deficit + rung.stake);
  State& state = states_[static_cast<std::size_t>(id)];
  state.next[0] = hit;
  state.next[1] = miss;
  state.hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
}

void Solver::order_states() {
  stack_.clear();
  calls_.clear();
  components_.clear();
  component_starts_.clear();
  next_index_ = 0;
  auto visit = [&](std::int32_t id) {
    State& state = states_[static_cast<std::size_t>(id)];
    state.index = state.low = next_index_++;
    state.on_stack = true;
    stack_.push_back(id);
    calls_.emplace_back(id, 0);
    expand(id);
    work_.tick(64);
  };
  visit(0);
  while (!calls_.empty()) {
    const std::int32_t v = calls_.back().first;
    const int k = calls_.back().second++;
    if (k < 2) {
      const Next next = states_[static_cast<std::size_t>(v)].next[k];
      if (next.ending != Ending::state) continue;
      const auto w = static_cast<std::int32_t>(next.value);
      if (states_[static_cast<std::size_t>(w)].index < 0) {
        visit(w);
      } else if (states_[static_cast<std::size_t>(w)].on_stack) {
        State& state = states_[static_cast<std::size_t>(v)];
        state.low = std::min(state.low, states_[static_cast<std::size_t>(w)].index);
      }
      continue;
    }
    calls_.pop_back();
    const State& done = states_[static_cast<std::size_t>(v)];
    if (!calls_.empty()) {
      State& parent = states_[static_cast<std::size_t>(calls_.back().first)];
      parent.low = std::min(parent.low, done.low);
    }
    if (done.low != done.index) continue;
    const auto component = static_cast<std::int32_t>(component_starts_.size());
    component_starts_.push_back(components_.size());
    std::int32_t member;
    do {
      member = stack_.back();
      stack_.pop_back();
      states_[static_cast<std::size_t>(member)].on_stack = false;
      states_[static_cast<std::size_t>(member)].component = component;
      components_.push_back(member);
    } while (member != v);
  }
  component_starts_.push_back(components_.size());
}

void Solver::deliver(const Next& next, double mass, Cycle& cycle) {
  switch (next.ending) {
    case Ending::state:
      states_[static_cast<std::size_t>(next.value)].inflow += mass;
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

// For eight highs side by side, over the stops in order: with `split`,
// which limit each stop counts for, and otherwise the net it leaves. A stop
// adds p or +0.0 to each of the two limits' sums (p - p is +0.0, p - 0.0 is
// p), and +0.0 leaves a sum of probabilities as it is, so each sum is the
// one the stops that count for it give alone.
template <bool split>
void sum_side_by_side(std::size_t n, const double* probability, const double* offset, const double* threshold,
                      const double* high, double* loss, double* street, double* net) {
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TRIO_TEMPO_PORTABLE_LANES)
  __m128d h[4], to_loss[4], to_street[4], nets[4];
  for (int r = 0; r < 4; ++r) {
    h[r] = _mm_loadu_pd(high + 2 * r);
    to_loss[r] = to_street[r] = nets[r] = _mm_setzero_pd();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const __m128d p = _mm_set1_pd(probability[i]);
    if constexpr (split) {
      const __m128d t = _mm_set1_pd(threshold[i]);
      for (int r = 0; r < 4; ++r) {
        const __m128d loss_part = _mm_and_pd(_mm_cmplt_pd(h[r], t), p);
        to_loss[r] = _mm_add_pd(to_loss[r], loss_part);
        to_street[r] = _mm_add_pd(to_street[r], _mm_sub_pd(p, loss_part));
      }
    } else {
      const __m128d o = _mm_set1_pd(offset[i]);
      for (int r = 0; r < 4; ++r) nets[r] = _mm_add_pd(nets[r], _mm_mul_pd(p, _mm_add_pd(h[r], o)));
    }
  }
  for (int r = 0; r < 4; ++r) {
    if constexpr (split) {
      _mm_storeu_pd(loss + 2 * r, to_loss[r]);
      _mm_storeu_pd(street + 2 * r, to_street[r]);
    } else {
      _mm_storeu_pd(net + 2 * r, nets[r]);
    }
  }
#else
  for (std::size_t k = 0; k < 8; ++k) {
    if constexpr (split)
      loss[k] = street[k] = 0.0;
    else
      net[k] = 0.0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double p = probability[i];
    for (std::size_t k = 0; k < 8; ++k) {
      if constexpr (split) {
        const double loss_part = high[k] < threshold[i] ? p : 0.0;
        loss[k] += loss_part;
        street[k] += p - loss_part;
      } else {
        net[k] += p * (high[k] + offset[i]);
      }
    }
  }
#endif
}

#ifdef TRIO_TEMPO_AVX2_LANES
// The nets of `sum_side_by_side` for sixteen highs: each lane the same
// operations in the same order as the eight-high sums (no fused
// multiply-add: the function is built for AVX2 alone).
__attribute__((target("avx2"))) void sum_nets_16(std::size_t n, const double* probability, const double* offset,
                                                 const double* high, double* net) {
  __m256d h[4], nets[4];
  for (int r = 0; r < 4; ++r) {
    h[r] = _mm256_loadu_pd(high + 4 * r);
    nets[r] = _mm256_setzero_pd();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const __m256d p = _mm256_set1_pd(probability[i]);
    const __m256d o = _mm256_set1_pd(offset[i]);
    for (int r = 0; r < 4; ++r) nets[r] = _mm256_add_pd(nets[r], _mm256_mul_pd(p, _mm256_add_pd(h[r], o)));
  }
  for (int r = 0; r < 4; ++r) _mm256_storeu_pd(net + 4 * r, nets[r]);
}
#endif

// The nets of `sum_side_by_side` for `lanes()` highs.
void sum_nets(std::size_t n, const double* probability, const double* offset, const double* high, double* net) {
#ifdef TRIO_TEMPO_AVX2_LANES
  if (sixteen_lanes) return sum_nets_16(n, probability, offset, high, net);
#endif
  sum_side_by_side<false>(n, probability, offset, nullptr, high, nullptr, nullptr, net);
}

// The runs that meet the goal from a start `above_start` cents above the
// starting balance, played `plays` times, through `count` gains: added to
// the probability of the goal and to the expected net, term by term in the
// gains' order. Two long chains of additions, so kept apart from anything
// that would send them through memory.
void sum_goals(const std::pair<std::int64_t, double>* gains, std::size_t count, double plays, std::int64_t above_start,
               double& goal, double& net) {
  double goal_sum = goal, net_sum = net;
  for (std::size_t g = 0; g < count; ++g) {
    const double reaching = plays * gains[g].second;
    goal_sum += reaching;
    net_sum += reaching * static_cast<double>(above_start + gains[g].first);
  }
  goal = goal_sum;
  net = net_sum;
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

// Lays the stops of the cycle just solved out for `settle`.
void Solver::lay_out_stops() {
  const std::int64_t start = ladder_.start_cents();
  stop_probability_.clear();
  stop_offset_.clear();
  stop_threshold_.clear();
  thresholds_.clear();
  for (const Stop& stop : cached_.stops) {
    stop_probability_.push_back(stop.probability);
    // Cents are whole numbers well within a double's 53 bits, so the high
    // plus this offset is the net the stop leaves, exactly.
    stop_offset_.push_back(static_cast<double>(-stop.deficit - start));
    // Only compared with highs below 2**53, which a threshold rounded to
    // double answers as the exact one does.
    stop_threshold_.push_back(static_cast<double>(stop.threshold));
    thresholds_.push_back(stop.threshold);
  }
  std::sort(thresholds_.begin(), thresholds_.end());
  thresholds_.erase(std::unique(thresholds_.begin(), thresholds_.end()), thresholds_.end());
  high_step_ = 0;
  for (const auto& [gain, probability] : cached_.gains) high_step_ = std::gcd(high_step_, gain);
  if (high_step_ == 0) high_step_ = 1;
  have_side_by_side_ = false;
  have_splits_ = false;
}

// What the stops of the cycle in hand come to at one last high: which
// limit each counts for and the net it leaves, summed over the stops in the
// order they were reached.
Settled Solver::settle(std::int64_t last_high) {
  if (have_side_by_side_ && last_high >= side_by_side_from_) {
    const std::int64_t apart = last_high - side_by_side_from_;
    if (apart % high_step_ == 0 && apart / high_step_ < static_cast<std::int64_t>(lanes()))
      return side_by_side_[static_cast<std::size_t>(apart / high_step_)];
  }
  settle_side_by_side(last_high);
  return side_by_side_[0];
}

// The sums of `settle` for the next highs on the lattice from `first_high`
// at once: for each high the same operations in the same order as alone,
// so every sum comes out the same to the bit, while the highs run side by
// side through one pass over the stops.
void Solver::settle_side_by_side(std::int64_t first_high) {
  static_assert(std::tuple_size_v<decltype(side_by_side_)> == 16, "sixteen highs at most");
  const std::size_t width = lanes();
  double high[16], net[16] = {};
  for (std::size_t k = 0; k < width; ++k)
    high[k] = static_cast<double>(first_high + static_cast<std::int64_t>(k) * high_step_);
  const std::size_t n = stop_probability_.size();
  sum_nets(n, stop_probability_.data(), stop_offset_.data(), high, net);
  work_.tick(n * width);
  for (std::size_t k = 0; k < width; ++k) {
    const std::int64_t at = first_high + static_cast<std::int64_t>(k) * high_step_;
    const auto split =
        static_cast<std::size_t>(std::upper_bound(thresholds_.begin(), thresholds_.end(), at) - thresholds_.begin());
    const Settled& sums = split_sums(split);
    side_by_side_[k] = Settled{sums.loss_limit, sums.street_limit, net[k]};
  }
  side_by_side_from_ = first_high;
  have_side_by_side_ = true;
}

// The loss and street sums of the highs that find `split` thresholds at or
// below them. Highs come in increasing order, so the splits do too: the
// next eight are worked out side by side, each at a high that splits the
// stops so (a threshold itself, or one cent below the lowest).
const Settled& Solver::split_sums(std::size_t split) {
  constexpr std::size_t width = std::tuple_size_v<decltype(split_sums_)>;
  if (have_splits_ && split >= splits_from_ && split - splits_from_ < width) return split_sums_[split - splits_from_];
  double high[width], loss[width] = {}, street[width] = {};
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t at = std::min(split + k, thresholds_.size());
    high[k] = thresholds_.empty() ? 0.0
              : at == 0           ? static_cast<double>(thresholds_[0] - 1)
                                  : static_cast<double>(thresholds_[at - 1]);
  }
  const std::size_t n = stop_probability_.size();
  sum_side_by_side<true>(n, stop_probability_.data(), nullptr, stop_threshold_.data(), high, loss, street, nullptr);
  work_.tick(n * width);
  for (std::size_t k = 0; k < width; ++k) split_sums_[k] = Settled{loss[k], street[k], 0};
  splits_from_ = split;
  have_splits_ = true;
  return split_sums_[0];
}

// One state played `mass` times in expectation; with `outside_only`, the
// outcomes that stay inside its loop are left out (the loop's solution has
// counted them already).
void Solver::play(std::int32_t id, double mass, Cycle& cycle, bool outside_only) {
  const State& state = states_[static_cast<std::size_t>(id)];
  cycle.spins += mass;
  cycle.staked_cents += mass * static_cast<double>(ladder_[state.rung].stake);
  const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
  const Next next[2] = {state.next[0], state.next[1]};
  const std::int32_t component = state.component;
  for (int k = 0; k < 2; ++k) {
    if (outside_only && next[k].ending == Ending::state &&
        states_[static_cast<std::size_t>(next[k].value)].component == component) {
      continue;
    }
    deliver(next[k], mass * chances[k], cycle);
  }
}

void Solver::push_forward(std::size_t first, std::size_t end, Cycle& cycle) {
  const std::int32_t id = components_[first];
  const State& state = states_[static_cast<std::size_t>(id)];
  const bool loops_on_itself = std::any_of(std::begin(state.next), std::end(state.next),
                                           [&](const Next& n) { return n.ending == Ending::state && n.value == id; });
  work_.tick(8);
  if (end - first == 1 && !loops_on_itself) {
    play(id, state.inflow, cycle, false);
    return;
  }
  solve_loop(first, end, cycle);
}

// The expected number of visits x of the states of one loop: x = inflow + P^T x,
// solved by elimination with partial pivoting.
void Solver::solve_loop(std::size_t first, std::size_t end, Cycle& cycle) {
  const std::size_t n = end - first;
  if (n > largest_loop ||
      loop_work_ + static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n) / 3 > loop_work_budget) {
    solve_sparse_loop(first, end, cycle);
    return;
  }
  loop_work_ += static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n) / 3;
  work_.need(
      static_cast<double>(states_.size()) * bytes_per_state + 8.0 * static_cast<double>(n) * static_cast<double>(n + 4),
      "a loop of states", 8.0 * static_cast<double>(n));
  std::vector<std::size_t> local(n);
  std::vector<double> a(n * n, 0.0), x(n);
  auto position = [&](std::int32_t id) {
    return static_cast<std::size_t>(std::find(components_.begin() + static_cast<std::ptrdiff_t>(first),
                                              components_.begin() + static_cast<std::ptrdiff_t>(end), id) -
                                    components_.begin()) -
           first;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const State& state = states_[static_cast<std::size_t>(components_[first + i])];
    a[i * n + i] += 1.0;
    x[i] = state.inflow;
    const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
    for (int k = 0; k < 2; ++k) {
      const Next& next = state.next[k];
      if (next.ending != Ending::state) continue;
      const auto to = static_cast<std::int32_t>(next.value);
      if (states_[static_cast<std::size_t>(to)].component != state.component) continue;
      a[position(to) * n + i] -= chances[k];
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    if (pivot != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(x[c], x[pivot]);
    }
    work_.tick((n - c) * (n - c));
    for (std::size_t r = c + 1; r < n; ++r) {
      const double factor = a[r * n + c] / a[c * n + c];
      if (factor == 0.0) continue;
      for (std::size_t k = c; k < n; ++k) a[r * n + k] -= factor * a[c * n + k];
      x[r] -= factor * x[c];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    double sum = x[c];
    for (std::size_t k = c + 1; k < n; ++k) sum -= a[c * n + k] * x[k];
    x[c] = sum / a[c * n + c];
  }
  for (std::size_t i = 0; i < n; ++i) play(components_[first + i], x[i], cycle, true);
}

// A loop too large for dense elimination: x = inflow + P^T x as sparse rows,
// eliminated in the order of the loop's states without pivoting. I - P^T is
// diagonally dominant by columns (no state passes on more than all of its
// visits), which elimination keeps, so no pivot is needed for stability.
// Fill-in is paid for within the memory limit.
void Solver::solve_sparse_loop(std::size_t first, std::size_t end, Cycle& cycle) {
  using Row = std::vector<std::pair<std::int32_t, double>>;  // sorted by column
  const std::size_t n = end - first;
  for (std::size_t i = 0; i < n; ++i)
    states_[static_cast<std::size_t>(components_[first + i])].index = static_cast<std::int32_t>(i);
  std::vector<Row> rows(n);
  std::vector<std::vector<std::int32_t>> rows_of_column(n);
  std::vector<double> b(n);
  for (std::size_t j = 0; j < n; ++j) {
    const State& state = states_[static_cast<std::size_t>(components_[first + j])];
    rows[j].emplace_back(static_cast<std::int32_t>(j), 1.0);
    b[j] = state.inflow;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const State& state = states_[static_cast<std::size_t>(components_[first + j])];
    const double chances[2] = {state.hit_chance, 1.0 - state.hit_chance};
    for (int k = 0; k < 2; ++k) {
      const Next& next = state.next[k];
      if (next.ending != Ending::state) continue;
      const State& to = states_[static_cast<std::size_t>(next.value)];
      if (to.component != state.component) continue;
      Row& row = rows[static_cast<std::size_t>(to.index)];
      const auto at = std::lower_bound(row.begin(), row.end(), std::make_pair(static_cast<std::int32_t>(j), -HUGE_VAL));
      if (at != row.end() && at->first == static_cast<std::int32_t>(j)) {
        at->second -= chances[k];
      } else {
        row.insert(at, {static_cast<std::int32_t>(j), -chances[k]});
        rows_of_column[j].push_back(to.index);
      }
    }
  }
  double entries = 3.0 * static_cast<double>(n);
  const auto need_memory = [&] {
    work_.need(static_cast<double>(states_.size()) * bytes_per_state + 24.0 * entries,
               "the eliminated rows of a loop of states", 24.0);
  };
  need_memory();
  Row merged;
  for (std::size_t k = 0; k < n; ++k) {
    const Row& pivot_row = rows[k];
    const auto pivot_at =
        std::lower_bound(pivot_row.begin(), pivot_row.end(), std::make_pair(static_cast<std::int32_t>(k), -HUGE_VAL));
    const double pivot = pivot_at->second;
    for (const std::int32_t r : rows_of_column[k]) {
      if (static_cast<std::size_t>(r) <= k) continue;
      Row& row = rows[static_cast<std::size_t>(r)];
      const auto at = std::lower_bound(row.begin(), row.end(), std::make_pair(static_cast<std::int32_t>(k), -HUGE_VAL));
      if (at == row.end() || at->first != static_cast<std::int32_t>(k)) continue;
      const double factor = at->second / pivot;
      // row r -= factor * (row k beyond column k); column k leaves row r.
      merged.clear();
      auto mine = row.begin();
      for (auto theirs = pivot_at + 1; theirs != pivot_row.end(); ++theirs) {
        for (; mine != row.end() && mine->first < theirs->first; ++mine)
          if (mine->first != static_cast<std::int32_t>(k)) merged.push_back(*mine);
        if (mine != row.end() && mine->first == theirs->first) {
          merged.emplace_back(theirs->first, mine->second - factor * theirs->second);
          ++mine;
        } else {
          merged.emplace_back(theirs->first, -factor * theirs->second);
          rows_of_column[static_cast<std::size_t>(theirs->first)].push_back(r);
          entries += 1;
        }
      }
      for (; mine != row.end(); ++mine)
        if (mine->first != static_cast<std::int32_t>(k)) merged.push_back(*mine);
      row.swap(merged);
      b[static_cast<std::size_t>(r)] -= factor * b[k];
      work_.tick(pivot_row.size() + row.size());
    }
    if (k % 64 == 0) need_memory();
    rows_of_column[k].clear();
    rows_of_column[k].shrink_to_fit();
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double sum = b[k];
    double pivot = 1;
    for (const auto& [column, value] : rows[k]) {
      if (static_cast<std::size_t>(column) == k)
        pivot = value;
      else if (static_cast<std::size_t>(column) > k)
        sum -= value * x[static_cast<std::size_t>(column)];
    }
    x[k] = sum / pivot;
    work_.tick(rows[k].size());
  }
  for (std::size_t i = 0; i < n; ++i) play(components_[first + i], x[i], cycle, true);
}

Cycle Solver::play_cycle(std::int64_t last_high) {
  last_high_ = last_high;
  valid_from_ = std::numeric_limits<std::int64_t>::min();
  valid_until_ = std::numeric_limits<std::int64_t>::max();
  table_.clear();
  states_.clear();
  Cycle cycle;
  const Next start = classify(ladder_.first(), 0);
  if (start.ending != Ending::state) {
    deliver(start, 1.0, cycle);
    return cycle;
  }
  order_states();
  states_[0].inflow = 1.0;
  // Tarjan completes a component after every component it leads to.
  for (std::size_t c = component_starts_.size() - 1; c-- > 0;)
    push_forward(component_starts_[c], component_starts_[c + 1], cycle);
  return cycle;
}

// The new highs of a cycle summed by gain, each sum taken over its
// outcomes in the order of (gain, probability).
void sum_by_gain(Cycle& cycle) {
  std::sort(cycle.new_highs.begin(), cycle.new_highs.end());
  cycle.gains.clear();
  for (std::size_t i = 0; i < cycle.new_highs.size();) {
    const std::int64_t gain = cycle.new_highs[i].first;
    double probability = 0;
    for (; i < cycle.new_highs.size() && cycle.new_highs[i].first == gain; ++i)
      probability += cycle.new_highs[i].second;
    cycle.gains.emplace_back(gain, probability);
  }
  cycle.new_highs.clear();
  cycle.new_highs.shrink_to_fit();
}

// The cycle for `last_high`, solved or reused.
const Cycle& Solver::cycle_at(std::int64_t last_high) {
  if (have_cached_ && cached_from_ <= last_high && last_high < cached_until_) {
    work_.tick(cached_.stops.size() + cached_.gains.size());
    return cached_;
  }
  cached_ = play_cycle(last_high);
  sum_by_gain(cached_);
  lay_out_stops();
  cached_from_ = valid_from_;
  cached_until_ = valid_until_;
  have_cached_ = true;
  ++statistics_.cycles_solved;
  statistics_.largest_cycle = std::max(statistics_.largest_cycle, states_.size());
  return cached_;
}

// One cycle start played: `mass` is the probability of reaching it. Its
// stops and the goals it reaches are summed; the cycles it starts go to
// `cycle_starts` unless that is null. Returns how often it is played.
double Solver::play_high(std::int64_t last_high, double mass, CycleStarts* cycle_starts) {
  const std::int64_t start = ladder_.start_cents();
  const std::int64_t goal = ladder_.goal_cents();
  ++statistics_.cycles_played;
  work_.set_done(odds_.goal + odds_.loss_limit + odds_.street_limit + over_cap_);
  work_.tick(64);
  const Cycle& cycle = cycle_at(last_high);
  const Settled settled = settle(last_high);
  const double same_high = !cycle.gains.empty() && cycle.gains.front().first == 0 ? cycle.gains.front().second : 0;
  // Every return to this same start plays the cycle again.
  const double plays = mass / (1.0 - same_high);

  odds_.loss_limit += plays * settled.loss_limit;
  odds_.street_limit += plays * settled.street_limit;
  over_cap_ += plays * cycle.over_cap;
  odds_.expected_spins += plays * cycle.spins;
  odds_.expected_staked += plays * cycle.staked_cents;
  odds_.expected_net += plays * settled.net_cents;
  if (finals_.wanted()) {
    for (const Stop& stop : cycle.stops) finals_.add(last_high - stop.deficit, plays * stop.probability);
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
    cycle_starts->add(last_high, gains.data() + g, first_to_goal - g, plays);
  }
  work_.tick(gains.size());
  sum_goals(gains.data() + first_to_goal, gains.size() - first_to_goal, plays, last_high - start, odds_.goal,
            odds_.expected_net);
  if (finals_.wanted()) {
    for (g = first_to_goal; g < gains.size(); ++g) finals_.add(last_high + gains[g].first, plays * gains[g].second);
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
      plays[static_cast<std::size_t>(at)] = play_high(from + (first + k) * step, gathered[k], nullptr);
      played[static_cast<std::size_t>(at)] = 1;
    }
  }
}

Odds Solver::run() {
  const std::int64_t start = ladder_.start_cents();
  const std::int64_t goal = ladder_.goal_cents();
  CycleStarts cycle_starts;
  if (start >= goal) {
    odds_.goal = 1.0;
    if (finals_.wanted()) finals_.add(start, 1.0);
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
  Odds odds = odds_;
  odds.expected_staked /= 100.0;
  odds.expected_net /= 100.0;
  if (extras_.over_cap) *extras_.over_cap = over_cap_;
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
