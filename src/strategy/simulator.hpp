// The simulated run (Martingale form of the street ladder) on native numbers,
// giving the interpreter's answer and consuming the interpreter's random
// numbers draw for draw.
//
// Why doubles give the interpreter's results. The caller passes each argument
// as the double equal to it: a float as it is, an int only when it is exactly
// representable (see `simulator_arguments_supported`). Then every operation
// of the run is one the interpreter performs with the same rounding:
//   * float op float and int op float are IEEE operations on the same values
//     (an int operand is converted exactly first);
//   * int op int (+, -, *) is exact in the interpreter and exact in doubles,
//     since every intermediate stays far below 2**53;
//   * int / int is a correctly rounded true division in the interpreter,
//     which is what the IEEE division of the two exact doubles gives;
//   * comparisons between ints and floats are exact in the interpreter, and
//     exact between doubles;
//   * round(int, 2) is the int itself, and round2 of an integer-valued
//     double is that double.
//
// Why the loop may work in whole cents. Every balance, stake and per-street
// stake the run keeps is a round(..., 2) result, i.e. the double nearest to
// n/100 for an integer n. Within the argument bound below, a sum of at most
// two such values (one scaled by 12) carries an error far below half a cent,
// so round(a - b, 2) and round(a + 12*s, 2) are the doubles of the exact cent
// sums, and comparing two such values is comparing their cents. The two stop
// limits are not rounded in the interpreter, so each becomes the smallest
// cent count whose double reaches it, found with the interpreter's own
// comparison. The sign of a zero balance is the one thing cents do not keep;
// it changes no comparison, so it changes neither the answer nor the draws.
//
// Bound: with |argument| <= 2**36 a running balance stays below 2**41 and any
// stake that is played below 2**37, which keeps every error under 1/10 of
// a cent (see the notes at `simulator_argument_bound`).
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mersenne.hpp"
#include "round2.hpp"

namespace trio_tempo {

// Largest |argument| for which the native run is exact. A run continues only
// while balance >= initial - max_loss + stake and balance < initial + goal,
// so a played stake is below |goal| + |max_loss| <= 2**37, the balance before
// a spin below 2**37 and after a hit below 2**37 + 12 * 2**37 < 2**41. A
// double below 2**41 is within 2**-12 of the value it stands for; the
// largest sum formed, balance - stake + 12 * per-street stake, gathers at
// most four such errors, 2**-10 (a tenth of a cent), well short of the half
// cent that would change a rounding.
inline constexpr double simulator_argument_bound = 68719476736.0;  // 2**36

// The arguments the native run accepts: finite, |x| <= 2**36, and a base
// unit that rounds to at least one cent (a smaller one never moves the
// balance, so the interpreter's run would never end either).
inline bool simulator_arguments_supported(double base_unit, double initial_balance,
                                          double goal, double max_loss) noexcept {
    for (double x : {base_unit, initial_balance, goal, max_loss}) {
        if (!(std::fabs(x) <= simulator_argument_bound)) return false;  // also NaN
    }
    return round2(base_unit) > 0.0;
}

struct RunOutcome {
    bool reached_goal;
    std::int64_t spins;
};

namespace detail {

inline double balance_of(std::int64_t cents) noexcept {
    return static_cast<double>(cents) / 100.0;  // the double nearest to cents/100
}

inline std::int64_t cents_of(double x) noexcept {
    return static_cast<std::int64_t>(round2_cents(x));
}

// The smallest cent count whose balance satisfies `balance >= limit`.
inline std::int64_t smallest_cents_reaching(double limit) noexcept {
    constexpr double beyond = 17592186044416.0;  // 2**44, out of any balance's reach
    if (!(limit < beyond)) return std::numeric_limits<std::int64_t>::max();
    if (limit <= -beyond) return std::numeric_limits<std::int64_t>::min();
    std::int64_t n = cents_of(limit);
    while (balance_of(n - 1) >= limit) --n;
    while (balance_of(n) < limit) ++n;
    return n;
}

// A stake as the run needs it: its cents, its double, the least balance
// that may still play it, and what a hit on six streets pays back.
struct Stake {
    std::int64_t cents;
    double amount;
    std::int64_t min_balance;
    std::int64_t six_street_return;
};

}  // namespace detail

// Draws of `randint(0, 36)` from a generator, told as hits or misses: the
// covered numbers of `streets` streets are 1 to 3 * streets.
template <class Generator>
struct NumberDraws {
    Generator& generator;
    bool hits(int streets) noexcept {
        const int result = generator.randint_0_36();
        return static_cast<unsigned>(result - 1) < static_cast<unsigned>(3 * streets);
    }
};

// The set-up of a run, computed once per settings; `play` is one run,
// `advance` a run played in parts.
class SimulatedRun {
public:
    SimulatedRun(double base_unit, double initial_balance, double goal, double max_loss) noexcept {
        assert(simulator_arguments_supported(base_unit, initial_balance, goal, max_loss));
        const double start = round2(initial_balance);
        const double rounded_max_loss = round2(max_loss);
        const double rounded_goal = round2(goal);
        loss_floor_ = start - rounded_max_loss;
        start_cents_ = detail::cents_of(initial_balance);
        goal_cents_ = detail::smallest_cents_reaching(start + rounded_goal);

        // The ladder below six streets and its six-street entry: the stake of
        // level L is round(factor * base_unit, 2), level 1 being round(base_unit, 2).
        constexpr double factors[7] = {0, 1, 2, 3, 4, 10, 24};
        for (int level = 1; level <= 6; ++level) {
            const double amount = round2(factors[level] * base_unit);
            Rung& rung = rungs_[level];
            rung.stake = make_stake(amount);
            rung.hit_return = level < 6 ? 12 * detail::cents_of(amount / level)
                                        : rung.stake.six_street_return;
        }
    }

    // Where a run stands between two spins.
    struct State {
        std::int64_t balance;
        std::int64_t last_balance;
        std::int64_t spins = 0;
        int level = 1;
        detail::Stake six_streets{};  // the stake from level 6 on
    };

    State start() const noexcept { return State{start_cents_, start_cents_}; }
    bool reached_goal(const State& state) const noexcept { return state.balance >= goal_cents_; }

    // Plays spins from `state` until the run ends (true) or, asked before a
    // spin, `pause()` answers true (false; `state` then carries the run on).
    // `draws.hits(streets)` draws one number and tells whether it lies in the
    // first `streets` streets.
    template <class Draws, class Pause>
    bool advance(State& state, Draws& draws, Pause&& pause) const {
        std::int64_t balance = state.balance;
        std::int64_t last_balance = state.last_balance;
        std::int64_t spins = state.spins;
        int level = state.level;
        detail::Stake six_streets = state.six_streets;
        bool ended = true;

        for (;;) {
            if (pause()) {
                ended = false;
                break;
            }
            if (level < 6) {
                const Rung& rung = rungs_[level];
                if (balance < rung.stake.min_balance || balance >= goal_cents_) break;
                balance -= rung.stake.cents;
                ++spins;
                if (draws.hits(level)) {
                    balance += rung.hit_return;
                    if (balance >= last_balance) {
                        last_balance = balance;
                        level = 1;
                    }
                } else if (++level == 6) {
                    six_streets = rungs_[6].stake;
                }
                continue;
            }

            if (balance < six_streets.min_balance || balance >= goal_cents_) break;
            balance -= six_streets.cents;
            ++spins;
            if (draws.hits(6)) {
                // Paid on the stake played; the stake then drops to one base
                // unit whether or not the balance recovers.
                balance += six_streets.six_street_return;
                six_streets = rungs_[1].stake;
                if (balance >= last_balance) {
                    last_balance = balance;
                    level = 1;
                }
            } else {
                ++level;
                // round(2 * x, 2) is 2 * x for a rounded x: doubling is exact
                // and keeps it the double nearest to twice its cents.
                six_streets = make_stake(2.0 * six_streets.amount);
            }
        }
        state = State{balance, last_balance, spins, level, six_streets};
        return ended;
    }

    // One whole run on the interpreter's generator.
    template <class Generator>
    RunOutcome play(Generator& generator) const noexcept {
        State state = start();
        NumberDraws<Generator> draws{generator};
        advance(state, draws, [] { return false; });
        return RunOutcome{reached_goal(state), state.spins};
    }

private:
    struct Rung {
        detail::Stake stake;
        std::int64_t hit_return;  // 12 * round(stake / level, 2), in cents
    };

    // `amount` is a rounded stake; its stop limit is the interpreter's
    // initial_balance - max_loss + round(bet_amount, 2), evaluated left to right.
    detail::Stake make_stake(double amount) const noexcept {
        return detail::Stake{
            detail::cents_of(amount),
            amount,
            detail::smallest_cents_reaching(loss_floor_ + amount),
            12 * detail::cents_of(amount / 6),
        };
    }

    double loss_floor_ = 0;
    std::int64_t start_cents_ = 0;
    std::int64_t goal_cents_ = 0;
    Rung rungs_[7] = {};
};

// One simulated run; true when it ends with the goal reached ("yes").
// Precondition: simulator_arguments_supported(...).
inline RunOutcome simulate_run_detailed(Mersenne& generator, double base_unit,
                                        double initial_balance, double goal,
                                        double max_loss) noexcept {
    return SimulatedRun(base_unit, initial_balance, goal, max_loss).play(generator);
}

inline bool simulate_run(Mersenne& generator, double base_unit, double initial_balance,
                         double goal, double max_loss) noexcept {
    return simulate_run_detailed(generator, base_unit, initial_balance, goal, max_loss)
        .reached_goal;
}

// `runs` simulated runs in a row on one generator; the number that reached
// the goal. Precondition: simulator_arguments_supported(...).
inline int count_successes(Mersenne& generator, double base_unit, double initial_balance,
                           double goal, double max_loss, int runs) noexcept {
    const SimulatedRun run(base_unit, initial_balance, goal, max_loss);
    int successes = 0;
    for (int i = 0; i < runs; ++i) successes += run.play(generator).reached_goal ? 1 : 0;
    return successes;
}

}  // namespace trio_tempo
