#include "solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The cycles still to play, by last high, lowest first, with the
// probability of starting each (summed in the order it arrives): a heap of
// highs over a flat table of their probabilities.
class CycleStarts {
 public:
  CycleStarts() : slots_(1024) {}

  bool empty() const noexcept { return lowest_.empty(); }
  std::size_t size() const noexcept { return lowest_.size(); }

  void add(std::int64_t high, double probability) {
    if (2 * (lowest_.size() + 1) > slots_.size()) grow();
    std::size_t i = find(high);
    if (!slots_[i].used) {
      slots_[i] = Slot{high, 0.0, true};
      lowest_.push_back(high);
      std::push_heap(lowest_.begin(), lowest_.end(), std::greater<>());
    }
    slots_[i].mass += probability;
  }

  std::pair<std::int64_t, double> take_lowest() {
    std::pop_heap(lowest_.begin(), lowest_.end(), std::greater<>());
    const std::int64_t high = lowest_.back();
    lowest_.pop_back();
    std::size_t i = find(high);
    const double probability = slots_[i].mass;
    // Backward-shift deletion keeps every probe sequence unbroken.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const std::size_t home = hash(slots_[j].high) & mask;
      if (((j - home) & mask) >= ((j - i) & mask)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].used = false;
    return {high, probability};
  }

 private:
  struct Slot {
    std::int64_t high = 0;
    double mass = 0;
    bool used = false;
  };

  static std::size_t hash(std::int64_t high) {
    std::uint64_t h = static_cast<std::uint64_t>(high) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

  std::size_t find(std::int64_t high) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(high) & mask;
    while (slots_[i].used && slots_[i].high != high) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) slots_[find(slot.high)] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::int64_t> lowest_;  // a heap
};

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
  Settled settle(const Cycle& cycle, std::int64_t last_high) const;

  void need_state_memory() const;

  Ladder ladder_;
  Work& work_;
  FinalBalances* finals_;
  const SolveExtras& extras_;
  std::vector<bool> played_;  // by rung
  std::size_t cycle_starts_ = 0;

  // The last cycle played, and the last highs for which each of its loss
  // tests answers as it did: within them the cycle is the same state for
  // state, so its sums are too, all but the net, which is summed again.
  std::int64_t valid_from_ = 0, valid_until_ = 0;
  Cycle cached_;
  bool have_cached_ = false;
  std::int64_t cached_from_ = 0, cached_until_ = 0;
  SolveStatistics statistics_;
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
constexpr double bytes_per_cycle_start = 64;
constexpr double bytes_per_final = 64;  // a node of the map of final balances

void Solver::need_state_memory() const {
  work_.need(static_cast<double>(states_.size() + 1) * bytes_per_state +
                 static_cast<double>(cycle_starts_) * bytes_per_cycle_start +
                 (finals_ ? static_cast<double>(finals_->size()) * bytes_per_final : 0.0),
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

Settled Solver::settle(const Cycle& cycle, std::int64_t last_high) const {
  Settled settled;
  for (const Stop& stop : cycle.stops) {
    if (last_high < stop.threshold)
      settled.loss_limit += stop.probability;
    else
      settled.street_limit += stop.probability;
    const std::int64_t net = last_high - stop.deficit - ladder_.start_cents();
    settled.net_cents += stop.probability * static_cast<double>(net);
  }
  return settled;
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

Odds Solver::run() {
  Odds odds;
  double over_cap = 0;
  const std::int64_t start = ladder_.start_cents();
  const std::int64_t goal = ladder_.goal_cents();
  CycleStarts cycle_starts;
  if (start >= goal) {
    odds.goal = 1.0;
    if (finals_) (*finals_)[start] = 1.0;
  } else {
    cycle_starts.add(start, 1.0);
  }
  while (!cycle_starts.empty()) {
    const auto [last_high, mass] = cycle_starts.take_lowest();
    cycle_starts_ = cycle_starts.size();
    ++statistics_.cycles_played;
    work_.set_done(odds.goal + odds.loss_limit + odds.street_limit + over_cap);
    work_.tick(64);
    if (have_cached_ && cached_from_ <= last_high && last_high < cached_until_) {
      work_.tick(cached_.stops.size() + cached_.gains.size());
    } else {
      cached_ = play_cycle(last_high);
      sum_by_gain(cached_);
      cached_from_ = valid_from_;
      cached_until_ = valid_until_;
      have_cached_ = true;
      ++statistics_.cycles_solved;
      statistics_.largest_cycle = std::max(statistics_.largest_cycle, states_.size());
    }
    const Cycle& cycle = cached_;
    const Settled settled = settle(cycle, last_high);
    const double same_high = !cycle.gains.empty() && cycle.gains.front().first == 0 ? cycle.gains.front().second : 0;
    // Every return to this same start plays the cycle again.
    const double plays = mass / (1.0 - same_high);

    odds.loss_limit += plays * settled.loss_limit;
    odds.street_limit += plays * settled.street_limit;
    over_cap += plays * cycle.over_cap;
    odds.expected_spins += plays * cycle.spins;
    odds.expected_staked += plays * cycle.staked_cents;
    odds.expected_net += plays * settled.net_cents;
    if (finals_) {
      for (const Stop& stop : cycle.stops) (*finals_)[last_high - stop.deficit] += plays * stop.probability;
      work_.tick(8 * cycle.stops.size());
      need_state_memory();
    }
    for (const auto& [gain, probability] : cycle.gains) {
      if (gain == 0) continue;
      const std::int64_t high = last_high + gain;
      const double reaching = plays * probability;
      if (high >= goal) {
        odds.goal += reaching;
        odds.expected_net += reaching * static_cast<double>(high - start);
        if (finals_) (*finals_)[high] += reaching;
      } else {
        cycle_starts.add(high, reaching);
      }
    }
  }
  odds.expected_staked /= 100.0;
  odds.expected_net /= 100.0;
  if (extras_.over_cap) *extras_.over_cap = over_cap;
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
