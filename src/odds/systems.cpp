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

// The values solved for at every state of the chain.
enum Value { goal_end, loss_end, table_end, spins, staked, final_cents, value_count };
using Values = std::array<double, value_count>;

class Chain {
 public:
  Chain(const System& system, const SystemSettings& settings, Work& work)
      : system_(system), settings_(settings), work_(work), spins_(system, settings) {}

  SystemOdds solve();

 private:
  std::pair<double, double> elimination_key(const NodeKey& node) const;
  // The node of a playing (balance, state) pair, or -1 with `ended` set to the run's end there.
  std::int32_t node(std::int64_t balance, std::int32_t state, Values& ended);

  const System& system_;
  const SystemSettings& settings_;
  Work& work_;
  SystemSpins spins_;
  std::unordered_map<NodeKey, std::int32_t, NodeHash> node_ids_;
  std::vector<NodeKey> nodes_;
};

// The order of elimination decides how many entries it fills in: a row
// fills with the states above it that a path through the states below it
// reaches. By balance suits most systems; the D'Alembert's stake moves by one
// unit a spin, so its states are taken stake by stake; an Oscar's Grind cycle
// only leads out of itself by ending, so its cycles are taken one by one, by
// the balance each started from.
std::pair<double, double> Chain::elimination_key(const NodeKey& node) const {
  const auto balance = static_cast<double>(node.first);
  const std::vector<int>& numbers = spins_.state(node.second).numbers;
  switch (system_.order) {
    case Order::by_stake:
      return {numbers.empty() ? 0.0 : numbers[0], balance};
    case Order::by_cycle:
      return {balance - numbers.at(1) * 100.0 * settings_.base_unit, balance};
    case Order::by_balance:
      break;
  }
  return {balance, static_cast<double>(node.second)};
}

std::int32_t Chain::node(std::int64_t balance, std::int32_t state, Values& ended) {
  ended = Values{};
  ended[final_cents] = static_cast<double>(balance);
  const SystemSpins::Spin& spin = spins_.spin(state);
  if (balance >= spins_.pricing().goal_cents()) {
    ended[goal_end] = 1;
    return -1;
  }
  if (balance < spin.min_balance) {
    ended[loss_end] = 1;
    return -1;
  }
  if (!spin.within_table_limit) {
    ended[table_end] = 1;
    return -1;
  }
  const NodeKey key{balance, state};
  if (auto found = node_ids_.find(key); found != node_ids_.end()) return found->second;
  const auto id = static_cast<std::int32_t>(nodes_.size());
  work_.need(static_cast<double>(nodes_.size() + 1) * 160.0, "the states of the system", 160.0);
  nodes_.emplace_back(balance, state);
  node_ids_.emplace(key, id);
  return id;
}

// The chain is x = P x + r over its playing states. It is solved by
// elimination in order of balance (lowest first), each row expressed in the
// states above it; the pivot is taken as the mass the row sends upwards or
// out of the chain (never 1 minus a sum), so every quantity is a sum of
// non-negative terms and the elimination loses no digits to cancellation.
SystemOdds Chain::solve() {
  Values ended{};
  const std::int32_t start =
      node(spins_.pricing().start_cents(), spins_.number(system_start(system_, settings_)), ended);
  SystemOdds odds;
  const double start_cents = static_cast<double>(spins_.pricing().start_cents());
  if (start < 0) {
    odds.goal = ended[goal_end];
    odds.loss_limit = ended[loss_end];
    odds.table_limit = ended[table_end];
    return odds;
  }
  // Every playing state reachable from the start.
  struct Edge {
    std::int32_t to;  // -1: the run ends there with `ended`
    Values ended;
  };
  std::vector<std::array<Edge, 2>> edges;  // by node: hit, miss
  work_.set_phase(0, 0.2);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const auto [balance, state] = nodes_[i];
    const SystemSpins::Spin spin = spins_.spin(state);
    std::array<Edge, 2> out;
    out[0].to = node(balance - spin.stake + spin.hit_return, spin.after_hit, out[0].ended);
    out[1].to = node(balance - spin.stake, spin.after_miss, out[1].ended);
    edges.push_back(out);
    work_.tick(8);
  }
  const std::size_t n = nodes_.size();
  std::vector<std::int32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
  std::vector<std::pair<double, double>> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = elimination_key(nodes_[i]);
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)];
  });
  std::vector<std::int32_t> place(n);
  for (std::size_t i = 0; i < n; ++i) place[static_cast<std::size_t>(order[i])] = static_cast<std::int32_t>(i);

  // Row i, once eliminated: x_i = sum of upper[i] + rhs[i].
  std::vector<std::vector<std::pair<std::int32_t, double>>> upper(n);
  std::vector<Values> rhs(n);
  std::vector<double> out_mass(n);  // what row i sends out of the chain
  std::vector<double> row(n, 0.0);
  std::vector<char> touched(n, 0);
  std::vector<std::int32_t> above;
  std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> below;
  std::size_t entries = 0;
  work_.set_phase(0.2, 0.7);
  for (std::size_t i = 0; i < n; ++i) {
    const auto here = static_cast<std::int32_t>(i);
    const std::array<Edge, 2>& out = edges[static_cast<std::size_t>(order[i])];
    const std::int64_t stake = spins_.known(nodes_[static_cast<std::size_t>(order[i])].second).stake;
    Values sum{};
    sum[spins] = 1;
    sum[staked] = static_cast<double>(stake);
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
    const double chance[2] = {spins_.hit_chance(), spins_.miss_chance()};
    for (int e = 0; e < 2; ++e) {
      if (out[e].to < 0) {
        for (int v = 0; v < value_count; ++v) sum[v] += chance[e] * out[e].ended[v];
        leaving += chance[e];
      } else {
        add(place[static_cast<std::size_t>(out[e].to)], chance[e]);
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
    work_.need(static_cast<double>(entries) * 16.0 + static_cast<double>(n) * 160.0, "the entries of the elimination",
               16.0);
    work_.set_done(static_cast<double>(i + 1) / static_cast<double>(n));
  }
  // Back substitution, highest balance first.
  std::vector<Values> x(n);
  work_.set_phase(0.9, 0.1);
  for (std::size_t i = n; i-- > 0;) {
    x[i] = rhs[i];
    for (const auto& [k, u] : upper[i])
      for (int v = 0; v < value_count; ++v) x[i][v] += u * x[static_cast<std::size_t>(k)][v];
    work_.tick(upper[i].size() + 1);
  }
  const Values& at_start = x[static_cast<std::size_t>(place[static_cast<std::size_t>(start)])];
  odds.goal = at_start[goal_end];
  odds.loss_limit = at_start[loss_end];
  odds.table_limit = at_start[table_end];
  odds.expected_spins = at_start[spins];
  odds.expected_staked = at_start[staked] / 100;
  odds.expected_net = (at_start[final_cents] - start_cents) / 100;
  odds.states = n;
  return odds;
}

}  // namespace

SystemOdds solve_system(const System& system, const SystemSettings& settings, Work& work) {
  return Chain(system, settings, work).solve();
}

}  // namespace trio_tempo::odds
