#include "profile.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "ladder.hpp"

namespace trio_tempo::odds {
namespace {

// A run after some spins: everything its future depends on.
struct Position {
    std::int64_t high;     // last high, in cents
    std::int64_t balance;  // in cents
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

// The distribution of the balance after some spins, for the fan: ended runs
// (kept from spin to spin) and running ones (this spin's only), on the
// lattice of balances the runs can have, summed in blocks for a quick search.
class BalanceLattice {
public:
    BalanceLattice(std::int64_t low, std::int64_t step, std::size_t count)
        : low_(low), step_(step), ended_(count, 0.0), running_(count, 0.0),
          ended_blocks_(count / block + 1, 0.0), running_blocks_(count / block + 1, 0.0) {}

    static double bytes_for(std::size_t count) { return 2.0 * 8 * static_cast<double>(count) * (1 + 1.0 / block); }
    double bytes() const { return bytes_for(ended_.size()); }

    void add_ended(std::int64_t balance, double mass) {
        const std::size_t i = index(balance);
        ended_[i] += mass;
        ended_blocks_[i / block] += mass;
        ended_total_ += mass;
    }

    void add_running(std::int64_t balance, double mass) {
        const std::size_t i = index(balance);
        if (running_[i] == 0) touched_.push_back(i);
        running_[i] += mass;
        running_blocks_[i / block] += mass;
        running_total_ += mass;
    }

    void clear_running() {
        for (const std::size_t i : touched_) running_[i] = 0, running_blocks_[i / block] = 0;
        touched_.clear();
        running_total_ = 0;
    }

    double total() const noexcept { return ended_total_ + running_total_; }

    // The smallest balance at which the distribution function reaches `threshold`.
    std::int64_t first_reaching(double threshold) const {
        double reached = 0;
        std::size_t last_with_mass = 0;
        for (std::size_t b = 0; b < ended_blocks_.size(); ++b) {
            const double in_block = ended_blocks_[b] + running_blocks_[b];
            if (in_block == 0) continue;
            const std::size_t end = std::min((b + 1) * block, ended_.size());
            if (reached + in_block >= threshold) {
                for (std::size_t i = b * block; i < end; ++i) {
                    const double mass = ended_[i] + running_[i];
                    if (mass == 0) continue;
                    last_with_mass = i;
                    reached += mass;
                    if (reached >= threshold) return balance(i);
                }
                return balance(last_with_mass);  // the block's sum rounded above its parts
            }
            reached += in_block;
            for (std::size_t i = end; i-- > b * block;) {
                if (ended_[i] + running_[i] != 0) {
                    last_with_mass = i;
                    break;
                }
            }
        }
        return balance(last_with_mass);  // the whole rounded short of the threshold
    }

private:
    static constexpr std::size_t block = 1024;

    std::size_t index(std::int64_t balance) const {
        const std::int64_t offset = balance - low_;
        if (offset < 0 || offset % step_ != 0 || static_cast<std::size_t>(offset / step_) >= ended_.size())
            throw std::logic_error("a run reached a balance off the lattice of the exact solve");
        return static_cast<std::size_t>(offset / step_);
    }
    std::int64_t balance(std::size_t index) const { return low_ + static_cast<std::int64_t>(index) * step_; }

    std::int64_t low_, step_;
    std::vector<double> ended_, running_, ended_blocks_, running_blocks_;
    std::vector<std::size_t> touched_;
    double ended_total_ = 0, running_total_ = 0;
};

std::int64_t gcd(std::int64_t a, std::int64_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) a = std::exchange(b, a % b);
    return a;
}

// What one position in the tables costs at most: its slot in both tables at
// half load while one of them doubles.
constexpr double bytes_per_position = 2 * 3 * 2 * sizeof(Positions::Slot) + 2 * 4 + 8;
constexpr double bytes_per_spin = sizeof(double) + 5 * sizeof(std::int64_t);

class Stepper {
public:
    Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
            const std::vector<std::pair<std::int64_t, std::int64_t>>& played);

    void run(Profile& profile);

private:
    void enter(std::int32_t rung_id, std::int64_t balance, std::int64_t high, double mass);
    void play(const Position& position, double mass);
    std::array<std::int64_t, 5> fan_at_now();

    Ladder ladder_;
    Work& work_;
    BalanceLattice lattice_;
    double lattice_bytes_;
    Positions now_, next_;
    std::size_t spins_ = 0;
};

// The lattice: every balance is the start plus whole multiples of the
// stakes and returns played, and lies between the lowest final balance (a
// run can always miss on to a stop below where it is) and the goal.
BalanceLattice lattice_for(const Ladder& ladder, const FinalBalances& finals,
                           const std::vector<std::pair<std::int64_t, std::int64_t>>& played, Work& work) {
    const std::int64_t start = ladder.start_cents();
    std::int64_t step = 0;
    for (const auto& [stake, hit_return] : played) step = gcd(gcd(step, stake), hit_return);
    for (const auto& entry : finals) step = gcd(step, entry.first - start);
    if (step == 0) step = 1;
    const std::int64_t low = finals.begin()->first;
    const std::int64_t high = std::max(finals.rbegin()->first, ladder.goal_cents());
    const auto count = static_cast<std::size_t>((high - low) / step + 1);
    work.need(BalanceLattice::bytes_for(count), "the lattice of balances", 16);
    return BalanceLattice(low, step, count);
}

Stepper::Stepper(const Settings& settings, Work& work, const FinalBalances& finals,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& played)
    : ladder_(settings), work_(work), lattice_(lattice_for(ladder_, finals, played, work)),
      lattice_bytes_(lattice_.bytes()) {}

// A run arriving at a rung with a balance: it plays on or stops.
void Stepper::enter(std::int32_t rung_id, std::int64_t balance, std::int64_t high, double mass) {
    const Rung& rung = ladder_[rung_id];
    if (balance < rung.min_balance || !rung.within_street_limit) {
        lattice_.add_ended(balance, mass);
        return;
    }
    if (mass == 0) return;
    next_.add(Position{high, balance, rung_id}, mass, [&](std::size_t slots) {
        const double positions = static_cast<double>(slots + now_.slot_count()) / 2;
        work_.need(positions * bytes_per_position + static_cast<double>(spins_) * bytes_per_spin + lattice_bytes_,
                   "the runs' positions after one spin", bytes_per_position);
    });
}

void Stepper::play(const Position& position, double mass) {
    // Copied: finding the next rungs may add to the ladder.
    const Rung rung = ladder_[position.rung];
    const double hit_chance = static_cast<double>(rung.covered_numbers) / wheel_pockets;
    const std::int64_t after_hit = position.balance - rung.stake + rung.hit_return;
    if (after_hit >= position.high) {
        if (after_hit >= ladder_.goal_cents())
            lattice_.add_ended(after_hit, mass * hit_chance);
        else
            enter(ladder_.first(), after_hit, after_hit, mass * hit_chance);
    } else {
        enter(ladder_.after_hit(position.rung), after_hit, position.high, mass * hit_chance);
    }
    enter(ladder_.after_miss(position.rung), position.balance - rung.stake, position.high,
          mass * (1.0 - hit_chance));
}

std::array<std::int64_t, 5> Stepper::fan_at_now() {
    lattice_.clear_running();
    for (std::size_t i = 0; i < now_.size(); ++i) lattice_.add_running(now_[i].position.balance, now_[i].mass);
    const double total = lattice_.total();
    std::array<std::int64_t, 5> fan{};
    for (std::size_t q = 0; q < fan.size(); ++q) fan[q] = lattice_.first_reaching(fan_quantiles[q] * total);
    return fan;
}

void Stepper::run(Profile& profile) {
    const std::int64_t start = ladder_.start_cents();
    next_.clear();
    if (start >= ladder_.goal_cents())
        lattice_.add_ended(start, 1.0);
    else
        enter(ladder_.first(), start, start, 1.0);
    for (;;) {
        std::swap(now_, next_);
        next_.clear();
        double going = 0;
        for (std::size_t i = 0; i < now_.size(); ++i) going += now_[i].mass;
        work_.set_done(1.0 - going);
        profile.survival.push_back(going);
        profile.fan.push_back(fan_at_now());
        work_.tick(now_.size() + 1024);
        if (going < survival_cutoff) break;
        ++spins_;
        for (std::size_t i = 0; i < now_.size(); ++i) {
            play(now_[i].position, now_[i].mass);
            work_.tick(16);
        }
    }
    profile.truncated = profile.survival.back();
}

// The largest stake a run places: P(at most s) for every stake s played is
// the probability of never being about to place a larger one, an exact
// solve with the stake capped at s. Differences below `rounding` are a
// stake that is never the largest.
std::vector<std::pair<std::int64_t, double>> largest_stakes(
    const Settings& settings, Work& work, std::vector<std::pair<std::int64_t, std::int64_t>> played) {
    std::vector<std::int64_t> stakes;
    for (const auto& entry : played) stakes.push_back(entry.first);
    std::sort(stakes.begin(), stakes.end());
    stakes.erase(std::unique(stakes.begin(), stakes.end()), stakes.end());
    std::vector<std::pair<std::int64_t, double>> largest;
    if (stakes.empty()) return {{0, 1.0}};  // no run places a stake
    constexpr double rounding = 1e-14;
    double below = 0;
    for (std::size_t k = 0; k < stakes.size(); ++k) {
        double at_most = 1.0;
        if (k + 1 < stakes.size()) {
            work.set_phase(0.3 + 0.2 * static_cast<double>(k) / static_cast<double>(stakes.size()),
                           0.2 / static_cast<double>(stakes.size()));
            double over = 0;
            SolveExtras capped;
            capped.stake_cap = stakes[k];
            capped.over_cap = &over;
            solve(settings, work, capped);
            at_most = 1.0 - over;
        }
        if (at_most - below > rounding) largest.emplace_back(stakes[k], at_most - below);
        below = at_most;
    }
    return largest;
}

}  // namespace

Profile profile(const Settings& settings, Work& work) {
    Profile result;
    FinalBalances finals;
    std::vector<std::pair<std::int64_t, std::int64_t>> played;
    SolveExtras extras;
    extras.finals = &finals;
    extras.played = &played;
    work.set_phase(0.0, 0.3);
    result.odds = solve(settings, work, extras);
    result.final_balance.assign(finals.begin(), finals.end());
    result.max_stake = largest_stakes(settings, work, played);
    work.set_phase(0.5, 0.5);
    Stepper(settings, work, finals, played).run(result);
    return result;
}

}  // namespace trio_tempo::odds
