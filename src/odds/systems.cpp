#include "systems.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>
#include <unordered_map>

#include "strategy/cents.hpp"
#include "work.hpp"

namespace trio_tempo::odds {
namespace {

// Stakes beyond this many units never fit a loss limit within the amount
// bound, and their products stay exact in a long long.
constexpr long long unplayable_units = std::int64_t{1} << 42;

// What one playing state costs: its key, its entry in the index, its spins,
// its values and the bookkeeping of the components.
constexpr double bytes_per_node = 160.0;

long long saturated_power_of_two(int exponent) {
  return exponent >= 42 ? unplayable_units : std::int64_t{1} << std::max(exponent, 0);
}

long long fibonacci_units(int position) {
  long long a = 1, b = 1;
  for (int i = 2; i < position && b < unplayable_units; ++i) {
    const long long next = a + b;
    a = b;
    b = next;
  }
  return std::min(b, unplayable_units);
}

long long line_stake(const std::vector<int>& line) {
  return line.size() == 1 ? line.front() : static_cast<long long>(line.front()) + line.back();
}

}  // namespace

SystemState system_start(const System& system, const SystemSettings& settings) {
  switch (system.staking) {
    case Staking::flat:
      return {};
    case Staking::martingale:
    case Staking::paroli:
      return {{0}};
    case Staking::dalembert:
    case Staking::fibonacci:
      return {{1}};
    case Staking::labouchere:
      return {settings.line};
    case Staking::oscars_grind:
      return {{1, 0}};  // the stake in units, the cycle's result so far in units
  }
  return {};
}

SystemMove system_move(const System& system, const SystemSettings& settings, const SystemState& state) {
  const std::vector<int>& n = state.numbers;
  switch (system.staking) {
    case Staking::flat:
      return {1, state, state};
    case Staking::martingale:
      return {saturated_power_of_two(n[0]), {{0}}, {{n[0] + 1}}};
    case Staking::paroli: {
      const int hits = n[0] + 1 == paroli_hits ? 0 : n[0] + 1;
      return {saturated_power_of_two(n[0]), {{hits}}, {{0}}};
    }
    case Staking::dalembert:
      return {n[0], {{std::max(1, n[0] - 1)}}, {{n[0] + 1}}};
    case Staking::fibonacci:
      return {fibonacci_units(n[0]), {{std::max(1, n[0] - 2)}}, {{n[0] + 1}}};
    case Staking::labouchere: {
      const long long stake = line_stake(n);
      std::vector<int> struck(n.size() > 2 ? n.begin() + 1 : n.end(), n.size() > 2 ? n.end() - 1 : n.end());
      if (struck.empty()) struck = settings.line;
      std::vector<int> longer = n;
      longer.push_back(static_cast<int>(std::min<long long>(stake, std::numeric_limits<int>::max())));
      return {stake, {std::move(struck)}, {std::move(longer)}};
    }
    case Staking::oscars_grind: {
      const int stake = n[0], result = n[1];
      const int won = result + stake;
      SystemState after_hit = won >= 1 ? SystemState{{1, 0}} : SystemState{{std::min(stake + 1, 1 - won), won}};
      return {stake, std::move(after_hit), {{stake, result - stake}}};
    }
  }
  throw std::logic_error("a system without staking rules");
}

SystemSpins::SystemSpins(const System& system, const SystemSettings& settings)
    : system_(system),
      settings_(settings),
      pricing_(settings.base_unit, settings.initial_balance, settings.goal, settings.max_loss),
      hit_(system.bet.covered_numbers / static_cast<double>(wheel_pockets)),
      miss_((wheel_pockets - system.bet.covered_numbers) / static_cast<double>(wheel_pockets)) {}

std::int32_t SystemSpins::number(const SystemState& state) {
  if (auto found = numbers_.find(state); found != numbers_.end()) return found->second;
  const auto id = static_cast<std::int32_t>(states_.size());
  states_.push_back(state);
  spins_.emplace_back();
  numbers_.emplace(state, id);
  return id;
}

const SystemSpins::Spin& SystemSpins::spin(std::int32_t number) {
  const auto at = static_cast<std::size_t>(number);
  if (spins_[at].after_hit >= 0) return spins_[at];
  const SystemMove move = system_move(system_, settings_, states_[at]);
  Spin made;
  if (move.units < unplayable_units) {
    const double amount = units_stake(static_cast<double>(move.units), settings_.base_unit);
    if (std::fabs(amount) < simulator_argument_bound) {
      const Stake stake = pricing_.price(amount, 1, system_.bet);
      made.stake = stake.cents;
      made.min_balance = stake.min_balance;
      made.hit_return = stake.hit_return;
      made.within_table_limit = amount <= settings_.table_limit;
    }
  }
  made.after_hit = this->number(move.after_hit);
  made.after_miss = this->number(move.after_miss);
  spins_[at] = made;
  return spins_[at];
}

namespace {

// A playing state of the chain: (balance in cents, progression state).
using NodeKey = std::pair<std::int64_t, std::int32_t>;
struct NodeHash {
  std::size_t operator()(const NodeKey& key) const noexcept {
    return std::hash<std::int64_t>{}(key.first * 1000003 + key.second);
  }
};

// The values solved for at every state of the chain. The expected net needs
// none of its own: every bet of the wheel returns 36/37 of its stake on
// average (18/37 of twice it, 3/37 of twelve times it), so by Wald's identity
// the expected net of a run is exactly -1/37 of its expected total staked.
enum Value { goal_end, loss_end, table_end, spins, staked, value_count };
using Values = std::array<double, value_count>;

// Where a spin from a state leads: the state it reaches (-1 where the run
// ends there) and, for an end, which one.
struct Edge {
  std::int32_t to = -1;
  Value end = goal_end;
};
constexpr std::int32_t ended = -1;

class Chain {
 public:
  Chain(const System& system, const SystemSettings& settings, Work& work)
      : system_(system),
        settings_(settings),
        work_(work),
        spins_(system, settings),
        chance_{spins_.hit_chance(), spins_.miss_chance()} {}

  SystemOdds solve();

 private:
  std::array<double, 3> elimination_key(const NodeKey& node) const;
  // Where the run stands at (balance, state): a playing state's node, or the end there.
  Edge reach(std::int64_t balance, std::int32_t state);
  void explore();
  std::vector<std::int32_t> components();
  void solve_one(std::int32_t node);
  void solve_component(std::vector<std::int32_t>& members);
  std::int64_t stake_of(std::int32_t node) const {
    return spins_.known(nodes_[static_cast<std::size_t>(node)].second).stake;
  }

  const System& system_;
  const SystemSettings& settings_;
  Work& work_;
  SystemSpins spins_;
  double chance_[2];  // of a hit, of a miss

  std::unordered_map<NodeKey, std::int32_t, NodeHash> node_ids_;
  std::vector<NodeKey> nodes_;
  std::vector<std::array<Edge, 2>> edges_;  // by node: after a hit, after a miss
  std::vector<Values> x_;                   // the solution, by node
  // Solving one strongly connected component (several states).
  std::vector<std::int32_t> component_of_, local_;
  std::int32_t component_ = -1;
};

// Within a component that holds several states, the order of elimination
// decides how many entries it fills in: a row fills with the states after it
// that a path through the states before it reaches. By balance suits most
// systems; the D'Alembert's stake moves by one unit a spin, so its states are
// taken stake by stake; an Oscar's Grind cycle only leads out of itself by
// ending, so its cycles are taken one by one, by the balance each started
// from, and within a cycle the highest stakes first (a stake only falls to
// what ends the cycle, so most paths lead from high stakes to low), each
// stake by balance: on the default setting 2.2 s where by balance alone took
// more than 20 s. The Fibonacci's balance plus F(i + 1) - 1 units at step i
// is what it holds once back at the first step: no spin changes it but a hit
// there, so with whole-cent stakes its cycles keep it, and with stakes
// rounded to cents (a base unit of 2.675) they keep it nearly; taken in its
// order, a cycle's states stay together (2 s where by balance took over 15 s).
std::array<double, 3> Chain::elimination_key(const NodeKey& node) const {
  const auto balance = static_cast<double>(node.first);
  const std::vector<int>& numbers = spins_.state(node.second).numbers;
  switch (system_.order) {
    case Order::by_stake:
      return {numbers.empty() ? 0.0 : numbers[0], balance, 0};
    case Order::by_cycle:
      return {balance - numbers.at(1) * 100.0 * settings_.base_unit, -numbers.at(0), balance};
    case Order::by_restart:
      return {balance + static_cast<double>(fibonacci_units(numbers.at(0) + 1) - 1) * 100.0 * settings_.base_unit,
              balance, 0};
    case Order::by_balance:
      break;
  }
  return {balance, static_cast<double>(node.second), 0};
}

Edge Chain::reach(std::int64_t balance, std::int32_t state) {
  const SystemSpins::Spin& spin = spins_.spin(state);
  if (balance >= spins_.pricing().goal_cents()) return {ended, goal_end};
  if (balance < spin.min_balance) return {ended, loss_end};
  if (!spin.within_table_limit) return {ended, table_end};
  const NodeKey key{balance, state};
  if (auto found = node_ids_.find(key); found != node_ids_.end()) return {found->second};
  const auto id = static_cast<std::int32_t>(nodes_.size());
  work_.need(static_cast<double>(nodes_.size() + 1) * bytes_per_node, "the states of the system", bytes_per_node);
  nodes_.emplace_back(balance, state);
  node_ids_.emplace(key, id);
  return {id};
}

// Every playing state reachable from the start, and its two spins.
void Chain::explore() {
  work_.set_phase(0, 0.4);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto [balance, state] = nodes_[i];
    const SystemSpins::Spin spin = spins_.spin(state);
    const Edge hit = reach(balance - spin.stake + spin.hit_return, spin.after_hit);
    const Edge miss = reach(balance - spin.stake, spin.after_miss);
    edges_.push_back({hit, miss});
    work_.tick(8);
  }
}

// The strongly connected components of the chain's states (Tarjan's
// algorithm, without recursion), each a run of `order` closed by a -1, in
// an order where every component comes after all those it leads to: solving
// them in that order solves every state once, from values already known.
std::vector<std::int32_t> Chain::components() {
  const std::size_t n = nodes_.size();
  constexpr std::int32_t unvisited = -1;
  std::vector<std::int32_t> index(n, unvisited), low(n), stack, order;
  std::vector<char> on_stack(n, 0);
  struct Frame {
    std::int32_t node;
    int next_edge;
  };
  std::vector<Frame> frames;
  std::int32_t counter = 0;
  order.reserve(2 * n);
  work_.set_phase(0.4, 0.1);
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != unvisited) continue;
    frames.push_back({static_cast<std::int32_t>(root), 0});
    while (!frames.empty()) {
      Frame& frame = frames.back();
      const auto v = static_cast<std::size_t>(frame.node);
      if (frame.next_edge == 0) {
        index[v] = low[v] = counter++;
        stack.push_back(frame.node);
        on_stack[v] = 1;
      }
      if (frame.next_edge < 2) {
        const std::int32_t to = edges_[v][static_cast<std::size_t>(frame.next_edge++)].to;
        if (to == ended) continue;
        const auto w = static_cast<std::size_t>(to);
        if (index[w] == unvisited) {
          frames.push_back({to, 0});
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      if (low[v] == index[v]) {
        std::int32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[static_cast<std::size_t>(w)] = 0;
          order.push_back(w);
        } while (w != frame.node);
        order.push_back(-1);
      }
      const std::int32_t done = frame.node;
      frames.pop_back();
      if (!frames.empty()) {
        const auto parent = static_cast<std::size_t>(frames.back().node);
        low[parent] = std::min(low[parent], low[static_cast<std::size_t>(done)]);
      }
      work_.tick(4);
    }
  }
  return order;
}

// A state no cycle passes through: its value from the two it leads to.
void Chain::solve_one(std::int32_t node) {
  Values sum{};
  sum[spins] = 1;
  sum[staked] = static_cast<double>(stake_of(node));
  for (int e = 0; e < 2; ++e) {
    const Edge& edge = edges_[static_cast<std::size_t>(node)][static_cast<std::size_t>(e)];
    if (edge.to == ended) {
      sum[edge.end] += chance_[e];
    } else {
      const Values& next = x_[static_cast<std::size_t>(edge.to)];
      for (int v = 0; v < value_count; ++v) sum[v] += chance_[e] * next[v];
    }
  }
  x_[static_cast<std::size_t>(node)] = sum;
}

// The states of one component, x = P x + r, where r holds the spins out of
// it (to ends and to components already solved). Solved by elimination in
// the order of elimination_key, each row expressed in the rows after it; the
// pivot is taken as the mass the row sends onwards or out of the component
// (never 1 minus a sum), so every quantity is a sum of non-negative terms and
// the elimination loses no digits to cancellation.
void Chain::solve_component(std::vector<std::int32_t>& members) {
  ++component_;
  const std::size_t n = members.size();
  std::vector<std::pair<std::array<double, 3>, std::int32_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i)
    keyed[i] = {elimination_key(nodes_[static_cast<std::size_t>(members[i])]), members[i]};
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < n; ++i) members[i] = keyed[i].second;
  for (std::size_t i = 0; i < n; ++i) {
    component_of_[static_cast<std::size_t>(members[i])] = component_;
    local_[static_cast<std::size_t>(members[i])] = static_cast<std::int32_t>(i);
  }
  // Row i, once eliminated: x_i = sum of upper[i] + rhs[i].
  std::vector<std::vector<std::pair<std::int32_t, double>>> upper(n);
  std::vector<Values> rhs(n);
  std::vector<double> out_mass(n);  // what row i sends out of the component
  std::vector<double> row(n, 0.0);
  std::vector<char> touched(n, 0);
  std::vector<std::int32_t> above;
  std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> below;
  std::size_t entries = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto here = static_cast<std::int32_t>(i);
    const std::int32_t node = members[i];
    Values sum{};
    sum[spins] = 1;
    sum[staked] = static_cast<double>(stake_of(node));
    double leaving = 0;
    above.clear();
    const auto add = [&](std::int32_t k, double weight) {
      if (!touched[static_cast<std::size_t>(k)]) {
        touched[static_cast<std::size_t>(k)] = 1;
        if (k < here)
          below.push(k);
        else if (k > here)
          above.push_back(k);
      }
      row[static_cast<std::size_t>(k)] += weight;
    };
    for (int e = 0; e < 2; ++e) {
      const Edge& edge = edges_[static_cast<std::size_t>(node)][static_cast<std::size_t>(e)];
      if (edge.to == ended) {
        sum[edge.end] += chance_[e];
        leaving += chance_[e];
      } else if (component_of_[static_cast<std::size_t>(edge.to)] != component_) {
        const Values& next = x_[static_cast<std::size_t>(edge.to)];
        for (int v = 0; v < value_count; ++v) sum[v] += chance_[e] * next[v];
        leaving += chance_[e];
      } else {
        add(local_[static_cast<std::size_t>(edge.to)], chance_[e]);
      }
    }
    while (!below.empty()) {
      const std::int32_t j = below.top();
      below.pop();
      const double weight = row[static_cast<std::size_t>(j)];
      row[static_cast<std::size_t>(j)] = 0;
      touched[static_cast<std::size_t>(j)] = 0;
      for (int v = 0; v < value_count; ++v) sum[v] += weight * rhs[static_cast<std::size_t>(j)][v];
      leaving += weight * out_mass[static_cast<std::size_t>(j)];
      for (const auto& [k, u] : upper[static_cast<std::size_t>(j)]) add(k, weight * u);
      work_.tick(upper[static_cast<std::size_t>(j)].size() + 1);
    }
    double pivot = leaving;
    for (std::int32_t k : above) pivot += row[static_cast<std::size_t>(k)];
    std::sort(above.begin(), above.end());
    auto& kept = upper[i];
    kept.reserve(above.size());
    for (std::int32_t k : above) {
      kept.emplace_back(k, row[static_cast<std::size_t>(k)] / pivot);
      row[static_cast<std::size_t>(k)] = 0;
      touched[static_cast<std::size_t>(k)] = 0;
    }
    row[i] = 0;
    touched[i] = 0;
    for (int v = 0; v < value_count; ++v) rhs[i][v] = sum[v] / pivot;
    out_mass[i] = leaving / pivot;
    entries += kept.size();
    work_.need(static_cast<double>(entries) * 16.0 + static_cast<double>(nodes_.size()) * bytes_per_node,
               "the entries of the elimination", 16.0);
  }
  // Back substitution, last row first.
  for (std::size_t i = n; i-- > 0;) {
    Values value = rhs[i];
    for (const auto& [k, u] : upper[i]) {
      const Values& next = x_[static_cast<std::size_t>(members[static_cast<std::size_t>(k)])];
      for (int v = 0; v < value_count; ++v) value[v] += u * next[v];
    }
    x_[static_cast<std::size_t>(members[i])] = value;
    work_.tick(upper[i].size() + 1);
  }
}

SystemOdds Chain::solve() {
  const Edge start = reach(spins_.pricing().start_cents(), spins_.number(system_start(system_, settings_)));
  SystemOdds odds;
  if (start.to == ended) {
    (start.end == goal_end ? odds.goal : start.end == loss_end ? odds.loss_limit : odds.table_limit) = 1;
    return odds;
  }
  explore();
  const std::vector<std::int32_t> order = components();
  const std::size_t n = nodes_.size();
  x_.assign(n, Values{});
  component_of_.assign(n, -1);
  local_.assign(n, 0);
  work_.set_phase(0.5, 0.5);
  std::vector<std::int32_t> members;
  std::size_t solved = 0;
  for (const std::int32_t node : order) {
    if (node != ended) {
      members.push_back(node);
      continue;
    }
    if (members.size() == 1)
      solve_one(members.front());
    else
      solve_component(members);
    solved += members.size();
    members.clear();
    work_.tick(2);
    work_.set_done(static_cast<double>(solved) / static_cast<double>(n));
  }
  const Values& at_start = x_[static_cast<std::size_t>(start.to)];
  odds.goal = at_start[goal_end];
  odds.loss_limit = at_start[loss_end];
  odds.table_limit = at_start[table_end];
  odds.expected_spins = at_start[spins];
  odds.expected_staked = at_start[staked] / 100;
  odds.expected_net = -odds.expected_staked / 37;
  odds.states = n;
  return odds;
}

}  // namespace

SystemOdds solve_system(const System& system, const SystemSettings& settings, Work& work) {
  return Chain(system, settings, work).solve();
}

}  // namespace trio_tempo::odds
