#include "system_profile.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "work.hpp"

namespace trio_tempo::odds {
namespace {

// A state of a run: its balance in cents, its progression state, and the
// largest stake it has placed (cents).
struct Node {
  std::int64_t balance;
  std::int32_t state;
  std::int64_t largest_stake;
  bool operator==(const Node&) const = default;
};
struct NodeHash {
  std::size_t operator()(const Node& node) const noexcept {
    const std::size_t h = std::hash<std::int64_t>{}(node.balance * 1000003 + node.state);
    return h ^ (std::hash<std::int64_t>{}(node.largest_stake) * 1099511628211u);
  }
};

// An end of a run: its final balance and the largest stake it placed.
using Ending = std::pair<std::int64_t, std::int64_t>;
struct EndingHash {
  std::size_t operator()(const Ending& ending) const noexcept {
    return std::hash<std::int64_t>{}(ending.first * 1000003 + ending.second);
  }
};

// Where a spin leads from a node: another node (>= 0), or an end (-1 - its index).
struct Moves {
  std::int32_t hit = 0, miss = 0;
};

constexpr double bytes_per_node = sizeof(Node) + sizeof(Moves) + 2 * sizeof(double) + 64;  // with the index
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

class Follower {
 public:
  Follower(const System& system, const SystemSettings& settings, Work& work)
      : system_(system), settings_(settings), work_(work), spins_(system, settings) {}

  Profile run();

 private:
  // The node a run arriving at (balance, state) with its largest stake plays on from, or the end it stops at.
  std::int32_t arrive(std::int64_t balance, std::int32_t state, std::int64_t largest_stake);
  const Moves& moves_of(std::int32_t node);
  std::array<std::int64_t, 5> fan_now(double going);

  const System& system_;
  const SystemSettings& settings_;
  Work& work_;
  SystemSpins spins_;

  std::vector<Node> nodes_;
  std::vector<Moves> moves_;
  std::vector<char> moved_;
  std::unordered_map<Node, std::int32_t, NodeHash> node_ids_;

  std::vector<Ending> endings_;
  std::vector<double> ended_;  // by ending
  std::unordered_map<Ending, std::int32_t, EndingHash> ending_ids_;
  std::map<std::int64_t, double> ended_by_balance_;

  // The runs going after the spins so far: their nodes, with their mass.
  std::vector<std::int32_t> going_;
  std::vector<double> mass_;      // by node: the mass after the spins so far
  std::vector<double> arriving_;  // by node: the mass after the next spin
  std::vector<std::pair<std::int64_t, double>> sorted_;
};

std::int32_t Follower::arrive(std::int64_t balance, std::int32_t state, std::int64_t largest_stake) {
  const SystemSpins::Spin& spin = spins_.spin(state);
  if (balance >= spins_.pricing().goal_cents() || balance < spin.min_balance || !spin.within_table_limit) {
    const Ending ending{balance, largest_stake};
    const auto [at, added] = ending_ids_.try_emplace(ending, static_cast<std::int32_t>(endings_.size()));
    if (added) {
      endings_.push_back(ending);
      ended_.push_back(0);
    }
    return -1 - at->second;
  }
  const Node node{balance, state, largest_stake};
  const auto [at, added] = node_ids_.try_emplace(node, static_cast<std::int32_t>(nodes_.size()));
  if (added) {
    work_.need(static_cast<double>(nodes_.size() + 1) * bytes_per_node, "the states of the system's runs",
               bytes_per_node);
    nodes_.push_back(node);
    moves_.emplace_back();
    moved_.push_back(0);
    mass_.push_back(0);
    arriving_.push_back(0);
  }
  return at->second;
}

const Moves& Follower::moves_of(std::int32_t node) {
  const auto at = static_cast<std::size_t>(node);
  if (!moved_[at]) {
    const Node from = nodes_[at];
    const SystemSpins::Spin spin = spins_.spin(from.state);
    const std::int64_t largest = std::max(from.largest_stake, spin.stake);
    Moves made;
    made.hit = arrive(from.balance - spin.stake + spin.hit_return, spin.after_hit, largest);
    made.miss = arrive(from.balance - spin.stake, spin.after_miss, largest);
    moves_[at] = made;
    moved_[at] = 1;
  }
  return moves_[at];
}

// The balance quantiles of every run, going or ended, after the spins so far.
std::array<std::int64_t, 5> Follower::fan_now(double going) {
  sorted_.clear();
  for (std::int32_t node : going_)
    sorted_.emplace_back(nodes_[static_cast<std::size_t>(node)].balance, mass_[static_cast<std::size_t>(node)]);
  std::sort(sorted_.begin(), sorted_.end());
  double total = going;
  for (const auto& [balance, mass] : ended_by_balance_) total += mass;
  std::array<std::int64_t, 5> fan{};
  std::size_t q = 0, i = 0;
  auto ended = ended_by_balance_.begin();
  double reached = 0;
  std::int64_t balance = 0;
  while (q < fan.size()) {
    if (i < sorted_.size() && (ended == ended_by_balance_.end() || sorted_[i].first <= ended->first)) {
      balance = sorted_[i].first;
      reached += sorted_[i++].second;
    } else if (ended != ended_by_balance_.end()) {
      balance = ended->first;
      reached += (ended++)->second;
    } else {  // the sums fell short of a quantile of their total by a rounding: the highest balance
      reached = total;
    }
    while (q < fan.size() && reached >= fan_quantiles[q] * total) fan[q++] = balance;
    work_.tick();
  }
  return fan;
}

Profile Follower::run() {
  Profile profile;
  const std::int64_t start_cents = spins_.pricing().start_cents();
  const std::int32_t start = arrive(start_cents, spins_.number(system_start(system_, settings_)), 0);
  double going = 0;
  if (start >= 0) {
    going_.push_back(start);
    mass_[static_cast<std::size_t>(start)] = going = 1.0;
  } else {
    ended_[static_cast<std::size_t>(-1 - start)] = 1.0;
    ended_by_balance_[start_cents] = 1.0;
  }
  std::vector<std::int32_t> next;
  for (;;) {
    work_.need(static_cast<double>(nodes_.size()) * bytes_per_node +
                   static_cast<double>(profile.survival.size() + 1) * bytes_per_spin,
               "the spins followed", bytes_per_spin);
    profile.survival.push_back(going);
    profile.fan.push_back(fan_now(going));
    work_.set_done(1.0 - going);
    if (going < survival_cutoff) break;
    // One spin: every run going plays its stake, a hit before a miss, nodes in the order they were reached.
    next.clear();
    const auto reach = [&](std::int32_t to, double mass) {
      if (to < 0) {
        const auto ending = static_cast<std::size_t>(-1 - to);
        ended_[ending] += mass;
        ended_by_balance_[endings_[ending].first] += mass;
        return;
      }
      double& arriving = arriving_[static_cast<std::size_t>(to)];
      if (arriving == 0) next.push_back(to);
      arriving += mass;
    };
    for (std::int32_t node : going_) {
      const double mass = mass_[static_cast<std::size_t>(node)];
      mass_[static_cast<std::size_t>(node)] = 0;
      const Moves moves = moves_of(node);
      reach(moves.hit, mass * spins_.hit_chance());
      reach(moves.miss, mass * spins_.miss_chance());
      work_.tick(4);
    }
    going = 0;
    for (std::int32_t node : next) {
      mass_[static_cast<std::size_t>(node)] = arriving_[static_cast<std::size_t>(node)];
      arriving_[static_cast<std::size_t>(node)] = 0;
      going += mass_[static_cast<std::size_t>(node)];
    }
    std::swap(going_, next);
  }
  profile.truncated = going;
  std::map<std::int64_t, double> finals, largest;
  for (std::size_t e = 0; e < endings_.size(); ++e) {
    if (ended_[e] == 0) continue;
    finals[endings_[e].first] += ended_[e];
    largest[endings_[e].second] += ended_[e];
  }
  profile.final_balance.assign(finals.begin(), finals.end());
  profile.max_stake.assign(largest.begin(), largest.end());
  return profile;
}

}  // namespace

Profile system_profile(const System& system, const SystemSettings& settings, Work& work) {
  return Follower(system, settings, work).run();
}

}  // namespace trio_tempo::odds
