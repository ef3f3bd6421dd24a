// Why the answer is the maximum. The balances in cents from the loss floor
// to the goal are finitely many; at each a strategy picks a bet and a stake
// (whole cents, at most what the loss limit and the table's maximum allow).
// Among such strategies that play only one bet a spin, the best chance of the
// goal is the least solution V of V(b) = max over bets and stakes of
// w V(b + m s) + (1 - w) V(b - s), V = 1 from the goal up and 0 where no
// stake is allowed (a positive programme: Dubins and Savage, How to Gamble If
// You Must, ch. 2; Puterman, Markov Decision Processes, 7.2). Policy iteration
// from any strategy climbs to it: each evaluation is that strategy's chance,
// each improvement takes at every balance a stake that beats the value in
// hand; when no stake beats it anywhere (to 1e-15), the value in hand
// satisfies the equation and, since it is the chance of a strategy, it is the
// optimum. Between rounds every value stays the chance of a strategy and
// grows with the balance (keep_growing), which lets one bound drop whole
// ranges of stakes that cannot beat the value in hand (best_stake). A stake that overshoots the goal on a hit is never
// better than the smallest stake that reaches it (V grows with the balance), so each bet's stakes are searched only up
// to that one.
#include "ceiling.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "strategy/cents.hpp"

namespace trio_tempo::odds {
namespace {

// A wager: a stake spread evenly over `numbers` numbers, by the table's
// bets (straight up, splits, streets, corners, six lines, dozens, even
// chances, or several of them alike, as the live run's streets are). A hit
// pays 36 / numbers times the stake back, so a stake of `step` cents wins
// `gain` cents beside it.
struct Wager {
  int numbers;        // covered of the 37
  std::int64_t step;  // the least stake whose win is whole cents
  std::int64_t gain;  // won by a stake of `step` cents on a hit, the stake aside
};
constexpr Wager wager(int numbers) {
  int a = 36, b = numbers;
  while (b != 0) {
    const int r = a % b;
    a = b;
    b = r;
  }
  const int step = numbers / a;
  return Wager{numbers, step, static_cast<std::int64_t>(step) * (36 - numbers) / numbers};
}
// The even chances first: bold play on them is where the search starts.
constexpr std::array<Wager, 14> wagers{{wager(18), wager(1), wager(2), wager(3), wager(4), wager(6), wager(9),
                                        wager(12), wager(15), wager(21), wager(24), wager(27), wager(30), wager(33)}};
static_assert(wagers[0].step == 1 && wagers[0].gain == 1, "an even chance pays 1 to 1 on any stake");

// A change smaller than this is the arithmetic's, not a better stake's.
constexpr double improvement_threshold = 1e-15;

struct Choice {
  int wager = 0;
  std::int64_t stake = 0;  // cents; 0 where no stake is allowed
};

class Programme {
 public:
  Programme(const CeilingSettings& settings, Work& work) : work_(work) {
    const double start = round2(settings.initial_balance);
    const double floor = start - round2(settings.max_loss);
    floor_ = detail::smallest_cents_reaching(floor);
    goal_ = detail::smallest_cents_reaching(start + round2(settings.goal));
    start_ = detail::cents_of(start);
    limit_ = std::isinf(settings.table_limit) ? goal_ - floor_ : detail::cents_of(std::fmax(settings.table_limit, 0.0));
    wager_count_ = settings.even_chances_only ? 1 : static_cast<int>(wagers.size());
  }

  Ceiling solve();

 private:
  std::int64_t size() const { return goal_ - floor_; }
  double value(std::int64_t i) const { return i >= size() ? 1.0 : values_[static_cast<std::size_t>(i)]; }
  double chance(int wager) const { return wagers[static_cast<std::size_t>(wager)].numbers / 37.0; }
  double worth(std::int64_t i, const Choice& choice) const {
    if (choice.stake == 0) return 0;
    const Wager& w = wagers[static_cast<std::size_t>(choice.wager)];
    const double hit = chance(choice.wager);
    return hit * value(i + choice.stake / w.step * w.gain) + (1 - hit) * value(i - choice.stake);
  }
  void evaluate();
  bool best_stake(std::int64_t i, int wager, double& best, Choice& held);
  bool improve();
  void keep_growing();

  Work& work_;
  std::int64_t floor_ = 0, goal_ = 0, start_ = 0, limit_ = 0;
  int wager_count_ = 1;
  std::vector<double> values_;
  std::vector<Choice> policy_;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;  // of stakes, in steps, still to search
  std::vector<double> improved_;                               // the values an improvement finds, until it is over
};

// The chance of the goal under the policy in hand: Gauss-Seidel sweeps,
// highest balance first, until a sweep changes no value by 1e-16.
void Programme::evaluate() {
  for (;;) {
    double change = 0;
    for (std::int64_t i = size() - 1; i > 0; --i) {
      const double updated = worth(i, policy_[static_cast<std::size_t>(i)]);
      change = std::fmax(change, std::fabs(updated - values_[static_cast<std::size_t>(i)]));
      values_[static_cast<std::size_t>(i)] = updated;
    }
    work_.tick(static_cast<std::uint64_t>(size()));
    if (change < 1e-16) return;
  }
}

// The best stake of one wager at fortune i, if it beats `best`. Since the
// values grow with the balance (solve() keeps them so), the stakes j1..j2
// (in steps) can do no better than a hit from the largest and a miss from
// the smallest: w V(i + j2 gain) + (1 - w) V(i - j1 step). Ranges whose
// bound cannot beat the best in hand are dropped whole, the others halved;
// every stake left is tried, so the search misses no better stake.
bool Programme::best_stake(std::int64_t i, int wager, double& best, Choice& held) {
  const Wager& w = wagers[static_cast<std::size_t>(wager)];
  const std::int64_t reaching = (size() - i + w.gain - 1) / w.gain;
  const std::int64_t most = std::min({i / w.step, limit_ / w.step, reaching});
  if (most < 1) return false;
  const double hit = chance(wager);
  const auto bound = [&](std::int64_t first, std::int64_t last) {
    return hit * value(i + last * w.gain) + (1 - hit) * value(i - first * w.step);
  };
  bool changed = false;
  ranges_.clear();
  ranges_.emplace_back(1, most);
  std::uint64_t tried = 0;
  while (!ranges_.empty()) {
    const auto [first, last] = ranges_.back();
    ranges_.pop_back();
    ++tried;
    if (bound(first, last) <= best + improvement_threshold) continue;
    if (first == last) {
      best = bound(first, last);  // one stake: the bound is its worth
      held = Choice{wager, first * w.step};
      changed = true;
      continue;
    }
    const std::int64_t middle = first + (last - first) / 2;
    ranges_.emplace_back(first, middle);
    ranges_.emplace_back(middle + 1, last);  // the larger stakes first
  }
  work_.tick(tried);
  return changed;
}

// One search of every wager and stake at every balance, all on the values
// in hand: kept apart until the search is over, so that the values stay
// growing with the balance while it runs (best_stake's bound needs it; a
// better value kept at once could rise above the balance just above it).
bool Programme::improve() {
  bool changed = false;
  improved_ = values_;
  for (std::int64_t i = size() - 1; i > 0; --i) {
    double best = values_[static_cast<std::size_t>(i)];
    Choice& held = policy_[static_cast<std::size_t>(i)];
    for (int wager = 0; wager < wager_count_; ++wager) changed |= best_stake(i, wager, best, held);
    improved_[static_cast<std::size_t>(i)] = best;
  }
  values_.swap(improved_);
  return changed;
}

// Where a balance's value is below a lower balance's, the lower balance's
// strategy played with the difference set aside does as well: take its
// value and its stake (which then does at least as well, the values growing
// with the balance). Every value stays the chance of a strategy, and the
// values grow with the balance, as best_stake's bound needs.
void Programme::keep_growing() {
  for (std::int64_t i = 1; i < size(); ++i) {
    const auto here = static_cast<std::size_t>(i);
    if (values_[here] < values_[here - 1]) {
      values_[here] = values_[here - 1];
      policy_[here] = policy_[here - 1];
    }
  }
}

Ceiling Programme::solve() {
  Ceiling ceiling;
  if (start_ >= goal_) {
    ceiling.probability = ceiling.bold_play = 1;
    return ceiling;
  }
  if (start_ <= floor_) return ceiling;
  const auto n = static_cast<std::size_t>(size());
  constexpr double bytes_per_balance = 2 * sizeof(double) + sizeof(Choice);
  work_.need(static_cast<double>(n) * bytes_per_balance, "the balances of the ceiling", bytes_per_balance);
  values_.assign(n, 0.0);
  policy_.assign(n, Choice{});
  // Bold play on an even chance: the stake that reaches the goal on a hit,
  // or everything the loss limit allows, within the table's maximum.
  for (std::int64_t i = 1; i < size(); ++i)
    policy_[static_cast<std::size_t>(i)] = Choice{0, std::min({i, size() - i, limit_})};
  ceiling.balances = n;
  const std::int64_t start = start_ - floor_;
  evaluate();
  keep_growing();
  ceiling.bold_play = value(start);
  while (improve()) {
    ++ceiling.improvements;
    evaluate();
    keep_growing();
  }
  ceiling.probability = value(start);
  return ceiling;
}

}  // namespace

Ceiling solve_ceiling(const CeilingSettings& settings, Work& work) { return Programme(settings, work).solve(); }

}  // namespace trio_tempo::odds
