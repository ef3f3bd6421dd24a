#include "profile.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "ladder.hpp"

namespace trio_tempo::odds {
namespace {

// A run after some spins: everything its future and the figures depend on.
struct Position {
    std::int64_t high;       // last high, in cents
    std::int64_t balance;    // in cents
    std::int64_t max_stake;  // largest stake placed so far, in cents
    std::int32_t rung;

    bool operator==(const Position&) const = default;
};

// The probability of each position after t spins, emptied in constant time
// for the next spin.
class Positions {
public:
    struct Slot {
        Position position;
        double mass;
        std::uint32_t stamp;
    };

    Positions() : slots_(1024) {}

    std::size_t size() const noexcept { return filled_.size(); }
    const Slot& operator[](std::size_t i) const { return slots_[filled_[i]]; }

    void clear() {
        filled_.clear();
        if (++stamp_ == 0) {
            for (Slot& slot : slots_) slot.stamp = 0;
            stamp_ = 1;
        }
    }

    // Adds `mass` at `position`; `before_growing` is told the new slot count first.
    template <class Check>
    void add(const Position& position, double mass, const Check& before_growing) {
        if (2 * (filled_.size() + 1) > slots_.size()) {
            before_growing(2 * slots_.size());
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(position) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.stamp != stamp_) {
                slot = Slot{position, mass, stamp_};
                filled_.push_back(static_cast<std::uint32_t>(i));
                return;
            }
            if (slot.position == position) {
                slot.mass += mass;
                return;
            }
        }
    }

    std::size_t slot_count() const noexcept { return slots_.size(); }

private:
    static std::size_t hash(const Position& p) {
        std::uint64_t h = static_cast<std::uint64_t>(p.balance) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(p.high) * 0xC2B2AE3D27D4EB4Full;
        h ^= static_cast<std::uint64_t>(p.max_stake) * 0x165667B19E3779F9ull;
        h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.rung)) * 0x27D4EB2F165667C5ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        filled_.clear();
        for (const Slot& slot : old) {
            if (slot.stamp != stamp_) continue;
            std::size_t i = hash(slot.position) & mask;
            while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
            slots_[i] = slot;
            filled_.push_back(static_cast<std::uint32_t>(i));
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> filled_;
    std::uint32_t stamp_ = 1;
};

// The probability of the runs that have ended, by final balance: a Fenwick
// tree over the final balances the solver found, for the distribution
// function at any balance.
class Endings {
public:
    explicit Endings(std::vector<std::int64_t> balances)
        : balances_(std::move(balances)), mass_(balances_.size(), 0.0), tree_(balances_.size() + 1, 0.0) {}

    void add(std::int64_t balance, double mass) {
        const auto at = std::lower_bound(balances_.begin(), balances_.end(), balance);
        if (at == balances_.end() || *at != balance)
            throw std::logic_error("a run ended on a balance the exact solve did not reach");
        const auto index = static_cast<std::size_t>(at - balances_.begin());
        mass_[index] += mass;
        total_ += mass;
        for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += mass;
    }

    // P(ended with a balance of at most `balance`).
    double at_most(std::int64_t balance) const {
        return through(static_cast<std::size_t>(std::upper_bound(balances_.begin(), balances_.end(), balance) -
                                                balances_.begin()));
    }

    // The smallest ended balance b with at_most(b) + running(b) >= threshold, if any.
    template <class Running>
    bool first_reaching(double threshold, const Running& running, std::int64_t& found) const {
        std::size_t low = 0, high = balances_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (through(mid + 1) + running(balances_[mid]) >= threshold)
                high = mid;
            else
                low = mid + 1;
        }
        std::size_t index = low;
        if (index >= balances_.size()) return false;
        // A balance no run has ended on yet is never the quantile: the one
        // before it with some mass has the same distribution function.
        while (index > 0 && mass_[index] == 0) --index;
        if (mass_[index] == 0) return false;
        found = balances_[index];
        return true;
    }

    double total() const noexcept { return total_; }

private:
    double through(std::size_t count) const {  // the first `count` balances
        double sum = 0;
        for (std::size_t i = count; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }

    std::vector<std::int64_t> balances_;
    std::vector<double> mass_;
    std::vector<double> tree_;
    double total_ = 0;
};

// What one position in the tables costs at most: its slot in both tables at
// half load while one of them doubles, and its entry in the sorted balances.
constexpr double bytes_per_position = 2 * 3 * 2 * sizeof(Positions::Slot) + 2 * 4 + 16;
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

class Stepper {
public:
    Stepper(const Settings& settings, Work& work, std::vector<std::int64_t> final_balances)
        : ladder_(settings), work_(work), endings_(std::move(final_balances)) {}

    void run(Profile& profile);

private:
    void enter(std::int32_t rung_id, std::int64_t balance, std::int64_t high, std::int64_t max_stake, double mass);
    void end(std::int64_t balance, std::int64_t max_stake, double mass);
    void play(const Position& position, double mass);
    std::array<std::int64_t, 5> fan_at_now();

    Ladder ladder_;
    Work& work_;
    Endings endings_;
    Positions now_, next_;
    std::map<std::int64_t, double> max_stake_;
    std::vector<std::pair<std::int64_t, double>> running_;
    std::vector<double> running_through_;
    std::size_t spins_ = 0;
};

void Stepper::end(std::int64_t balance, std::int64_t max_stake, double mass) {
    endings_.add(balance, mass);
    max_stake_[max_stake] += mass;
}

// A run arriving at a rung with a balance: it plays on or stops.
void Stepper::enter(std::int32_t rung_id, std::int64_t balance, std::int64_t high, std::int64_t max_stake,
                    double mass) {
    const Rung& rung = ladder_[rung_id];
    if (balance < rung.min_balance || !rung.within_street_limit) {
        end(balance, max_stake, mass);
        return;
    }
    if (mass == 0) return;
    next_.add(Position{high, balance, max_stake, rung_id}, mass, [&](std::size_t slots) {
        const double positions = static_cast<double>(slots + now_.slot_count()) / 2;
        work_.need(positions * bytes_per_position + static_cast<double>(spins_) * bytes_per_spin,
                   "the runs' positions after one spin", bytes_per_position);
    });
}

void Stepper::play(const Position& position, double mass) {
    // Copied: finding the next rungs may add to the ladder.
    const Rung rung = ladder_[position.rung];
    const std::int64_t top = std::max(position.max_stake, rung.stake);
    const double hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
    const std::int64_t after_hit = position.balance - rung.stake + rung.hit_return;
    if (after_hit >= position.high) {
        if (after_hit >= ladder_.goal_cents())
            end(after_hit, top, mass * hit_chance);
        else
            enter(ladder_.first(), after_hit, after_hit, top, mass * hit_chance);
    } else {
        enter(ladder_.after_hit(position.rung), after_hit, position.high, top, mass * hit_chance);
    }
    enter(ladder_.after_miss(position.rung), position.balance - rung.stake, position.high, top,
          mass * (1.0 - hit_chance));
}

// The balance quantiles after the spins so far: ended runs at their final
// balance, running ones at their current one.
std::array<std::int64_t, 5> Stepper::fan_at_now() {
    running_.clear();
    for (std::size_t i = 0; i < now_.size(); ++i) running_.emplace_back(now_[i].position.balance, now_[i].mass);
    std::sort(running_.begin(), running_.end());
    running_through_.resize(running_.size());
    double sum = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) running_through_[i] = sum += running_[i].second;
    const auto running_at_most = [&](std::int64_t balance) {
        const auto at = std::upper_bound(running_.begin(), running_.end(), std::make_pair(balance, 2.0));
        return at == running_.begin() ? 0.0 : running_through_[static_cast<std::size_t>(at - running_.begin()) - 1];
    };
    const double total = sum + endings_.total();
    std::array<std::int64_t, 5> fan{};
    for (std::size_t q = 0; q < fan.size(); ++q) {
        const double threshold = fan_quantiles[q] * total;
        std::int64_t best = 0;
        bool found = endings_.first_reaching(threshold, running_at_most, best);
        // The first running balance at which the distribution reaches the threshold.
        std::size_t low = 0, high = running_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (running_through_[mid] + endings_.at_most(running_[mid].first) >= threshold)
                high = mid;
            else
                low = mid + 1;
        }
        if (low < running_.size() && (!found || running_[low].first < best)) best = running_[low].first, found = true;
        if (!found) best = running_.empty() ? 0 : running_.back().first;  // rounding left the threshold unreached
        fan[q] = best;
    }
    return fan;
}

void Stepper::run(Profile& profile) {
    const std::int64_t start = ladder_.start_cents();
    next_.clear();
    if (start >= ladder_.goal_cents())
        end(start, 0, 1.0);
    else
        enter(ladder_.first(), start, start, 0, 1.0);
    for (;;) {
        std::swap(now_, next_);
        next_.clear();
        double going = 0;
        for (std::size_t i = 0; i < now_.size(); ++i) going += now_[i].mass;
        work_.set_done(1.0 - going);
        profile.survival.push_back(going);
        profile.fan.push_back(fan_at_now());
        if (going < survival_cutoff) break;
        ++spins_;
        for (std::size_t i = 0; i < now_.size(); ++i) {
            play(now_[i].position, now_[i].mass);
            work_.tick(16);
        }
    }
    profile.truncated = profile.survival.back();
    profile.max_stake.assign(max_stake_.begin(), max_stake_.end());
}

}  // namespace

Profile profile(const Settings& settings, Work& work) {
    Profile result;
    FinalBalances finals;
    work.set_phase(0.0, 0.5);
    result.odds = solve(settings, work, &finals);
    result.final_balance.assign(finals.begin(), finals.end());
    std::vector<std::int64_t> balances;
    balances.reserve(finals.size());
    for (const auto& [balance, probability] : finals) balances.push_back(balance);
    finals.clear();
    work.set_phase(0.5, 0.5);
    Stepper(settings, work, std::move(balances)).run(result);
    return result;
}

}  // namespace trio_tempo::odds
