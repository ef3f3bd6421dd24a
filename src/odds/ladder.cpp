#include "ladder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "../strategy/simulator.hpp"

namespace trio_tempo::odds {
namespace {

// A stake this large never fits above the loss limit of settings within the
// cent-exact bound, and its cents would leave the exact range of round2.
constexpr double unplayable_amount = 4398046511104.0;  // 2**42

// fibo(n): 1 up to position 2, then the Fibonacci numbers; exact while it
// fits a double's integers, infinite beyond (such a stake is never played).
double fibonacci_factor(int position) {
    double a = 1, b = 1;
    for (int i = 2; i < position; ++i) {
        const double next = a + b;
        a = b;
        b = next;
        if (b > 9007199254740992.0) return std::numeric_limits<double>::infinity();
    }
    return b;
}

std::uint64_t key_of(const Rung& rung) {
    const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(rung.step) + (std::int64_t{1} << 30));
    return static_cast<std::uint64_t>(rung.level) | static_cast<std::uint64_t>(rung.streets) << 3 |
           static_cast<std::uint64_t>(rung.add_sixth_street) << 7 | static_cast<std::uint64_t>(rung.restarted) << 8 |
           step << 9;
}

int one_more_street(int streets) { return std::min(streets + 1, table_streets); }

}  // namespace

Ladder::Ladder(const Settings& settings)
    : settings_(settings),
      unit_amount_(round2(settings.base_unit)),
      loss_floor_(round2(settings.initial_balance) - round2(settings.max_loss)),
      start_cents_(detail::cents_of(settings.initial_balance)),
      goal_cents_(detail::smallest_cents_reaching(round2(settings.initial_balance) + round2(settings.goal))) {
    find_or_add(Rung{});
}

// `bet_amount` on the rung, computed as the run computes it when it gets there.
double Ladder::stake_amount(const Rung& rung) const {
    const double u = settings_.base_unit;
    if (rung.level <= 4) return round2(rung.level * u);
    if (rung.level == 5) return round2(10 * u);
    if (settings_.rules == Rules::fibonacci) return round2(fibonacci_factor(rung.step) * 6 * u);
    // Doubling a rounded stake is exact and keeps it rounded, so the stake
    // after `step` doublings is its start times 2**step.
    const double start = rung.restarted ? unit_amount_ : round2(24 * u);
    return std::ldexp(start, rung.step);
}

void Ladder::price(Rung& rung) const {
    rung.amount = stake_amount(rung);
    rung.covered_numbers = 3 * (settings_.rules == Rules::simulator ? std::min(rung.level, 6) : rung.streets);
    if (!(std::fabs(rung.amount) < unplayable_amount)) {
        rung.min_balance = std::numeric_limits<std::int64_t>::max();
        return;
    }
    rung.stake = detail::cents_of(rung.amount);
    // The loss test as the run evaluates it: (initial - max_loss) + stake.
    rung.min_balance = detail::smallest_cents_reaching(loss_floor_ + rung.amount);
    const int shares = rung.level < 6 ? rung.level : 6;
    rung.hit_return = 12 * detail::cents_of(rung.amount / shares);
    rung.within_street_limit = round2(rung.amount / 6) <= settings_.street_limit;
}

std::int32_t Ladder::find_or_add(Rung identity) {
    const std::uint64_t key = key_of(identity);
    if (auto found = ids_.find(key); found != ids_.end()) return found->second;
    Rung rung;
    rung.level = identity.level;
    rung.streets = identity.streets;
    rung.add_sixth_street = identity.add_sixth_street;
    rung.restarted = identity.restarted;
    rung.step = identity.step;
    price(rung);
    const auto id = static_cast<std::int32_t>(rungs_.size());
    rungs_.push_back(rung);
    ids_.emplace(key, id);
    return id;
}

std::int32_t Ladder::after_miss(std::int32_t id) {
    if (rungs_[static_cast<std::size_t>(id)].after_miss >= 0) return rungs_[static_cast<std::size_t>(id)].after_miss;
    const Rung from = rungs_[static_cast<std::size_t>(id)];
    Rung to;
    to.level = std::min(from.level + 1, above_six);
    to.add_sixth_street = from.add_sixth_street;
    if (settings_.rules == Rules::simulator) {
        to.streets = std::min(to.level, 6);
    } else {
        // Levels 2 to 5 add a street; level 6 adds one while the flag is set.
        const bool adds = to.level <= 5 || (to.level == 6 && from.add_sixth_street);
        to.streets = adds ? one_more_street(from.streets) : from.streets;
    }
    if (to.level == 6) {
        to.step = settings_.rules == Rules::fibonacci ? 4 : 0;
    } else if (to.level == above_six) {
        to.step = from.step + 1;  // one doubling, or the next Fibonacci position
        to.restarted = from.restarted;
    }
    const std::int32_t next = find_or_add(to);
    rungs_[static_cast<std::size_t>(id)].after_miss = next;
    return next;
}

// A hit that does not reach the last high.
std::int32_t Ladder::after_hit(std::int32_t id) {
    if (rungs_[static_cast<std::size_t>(id)].after_hit >= 0) return rungs_[static_cast<std::size_t>(id)].after_hit;
    const Rung from = rungs_[static_cast<std::size_t>(id)];
    Rung to = from;
    const bool live = settings_.rules != Rules::simulator;
    if (from.level < 6) {
        // The same stage runs again and, in the live run, adds a street.
        if (live) to.streets = one_more_street(from.streets);
    } else if (settings_.rules == Rules::fibonacci) {
        to.step = from.step - 1;
        if (from.level == 6) to.add_sixth_street = false;
    } else {
        to.restarted = true;
        to.step = 0;
        if (live && from.level == 6 && from.add_sixth_street) to.streets = one_more_street(from.streets);
    }
    const std::int32_t next = find_or_add(to);
    rungs_[static_cast<std::size_t>(id)].after_hit = next;
    return next;
}

}  // namespace trio_tempo::odds
