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
// optimum. A stake that overshoots the goal on a hit is never better than the
// smallest stake that reaches it (V grows with the balance), so each bet's
// stakes are searched only up to that one.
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
  bool improve(bool pruned);

  Work& work_;
  std::int64_t floor_ = 0, goal_ = 0, start_ = 0, limit_ = 0;
  int wager_count_ = 1;
  std::vector<double> values_;
  std::vector<Choice> policy_;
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

// With `pruned`, a wager's stakes are searched upwards only while the best a
// larger stake could give (a hit at the highest balance it reaches, a miss
// at the balance this stake leaves) can still beat the best in hand; that
// bound holds where the values grow with the balance, so the last round
// searches every stake, and only a round that finds nothing proves the optimum.
bool Programme::improve(bool pruned) {
  bool changed = false;
  // Highest balance first, each better value kept at once (a sweep of
  // value iteration): the balances below see it in the same sweep.
  for (std::int64_t i = size() - 1; i > 0; --i) {
    double best = values_[static_cast<std::size_t>(i)];
    Choice& held = policy_[static_cast<std::size_t>(i)];
    for (int wager = 0; wager < wager_count_; ++wager) {
      const Wager& w = wagers[static_cast<std::size_t>(wager)];
      const std::int64_t reaching = (size() - i + w.gain - 1) / w.gain * w.step;
      const std::int64_t most = std::min({i, limit_, reaching});
      const double hit = chance(wager);
      const double highest = hit * value(i + most / w.step * w.gain);
      for (std::int64_t stake = w.step; stake <= most; stake += w.step) {
        if (pruned && highest + (1 - hit) * value(i - stake) <= best + improvement_threshold) break;
        const Choice choice{wager, stake};
        const double w = worth(i, choice);
        if (w > best + improvement_threshold) {
          best = w;
          held = choice;
          changed = true;
        }
      }
      work_.tick(static_cast<std::uint64_t>(std::max<std::int64_t>(most / w.step, 1)));
    }
    values_[static_cast<std::size_t>(i)] = best;
  }
  return changed;
}

Ceiling Programme::solve() {
  Ceiling ceiling;
  if (start_ >= goal_) {
    ceiling.probability = ceiling.bold_play = 1;
    return ceiling;
  }
  if (start_ <= floor_) return ceiling;
  const auto n = static_cast<std::size_t>(size());
  work_.need(static_cast<double>(n) * (sizeof(double) + sizeof(Choice)), "the balances of the ceiling",
             sizeof(double) + sizeof(Choice));
  values_.assign(n, 0.0);
  policy_.assign(n, Choice{});
  // Bold play on an even chance: the stake that reaches the goal on a hit,
  // or everything the loss limit allows, within the table's maximum.
  for (std::int64_t i = 1; i < size(); ++i)
    policy_[static_cast<std::size_t>(i)] = Choice{0, std::min({i, size() - i, limit_})};
  ceiling.balances = n;
  const std::int64_t start = start_ - floor_;
  evaluate();
  ceiling.bold_play = value(start);
  for (;;) {
    while (improve(true)) {
      ++ceiling.improvements;
      evaluate();
    }
    if (!improve(false)) break;
    ++ceiling.improvements;
    evaluate();
  }
  ceiling.probability = value(start);
  return ceiling;
}

}  // namespace

Ceiling solve_ceiling(const CeilingSettings& settings, Work& work) { return Programme(settings, work).solve(); }

}  // namespace trio_tempo::odds
