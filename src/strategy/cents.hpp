// The runs' arithmetic in whole cents: when it is exact, and the price of a
// stake. The native run and the solver both price their stakes here.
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
// Why the runs may work in whole cents. Every balance, stake and per-street
// stake a run keeps is a round(..., 2) result, i.e. the double nearest to
// n/100 for an integer n. Within the argument bound below, a sum of at most
// two such values (one scaled by 12) carries an error far below half a cent,
// so round(a - b, 2) and round(a + 12*s, 2) are the doubles of the exact cent
// sums, and comparing two such values is comparing their cents. The two stop
// limits are not rounded in the interpreter, so each becomes the smallest
// cent count whose double reaches it, found with the interpreter's own
// comparison. The sign of a zero balance is the one thing cents do not keep;
// it changes no comparison, so it changes neither the answer nor the draws.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "ladder.hpp"
#include "round2.hpp"

namespace trio_tempo {

// Largest |argument| for which the cent arithmetic is exact. A run continues
// only while balance >= initial - max_loss + stake and balance < initial +
// goal, so a played stake is below |goal| + |max_loss| <= 2**37, the balance
// before a spin below 2**37 and after a hit below 2**37 + 12 * 2**37 < 2**41.
// A double below 2**41 is within 2**-12 of the value it stands for; the
// largest sum formed, balance - stake + 12 * per-street stake, gathers at
// most four such errors, 2**-10 (a tenth of a cent), well short of the half
// cent that would change a rounding.
inline constexpr int simulator_argument_bound_exponent = 36;
inline constexpr std::int64_t simulator_argument_bound_int = std::int64_t{1} << simulator_argument_bound_exponent;
inline constexpr double simulator_argument_bound = static_cast<double>(simulator_argument_bound_int);

// The arguments the cent arithmetic accepts: finite, |x| <= 2**36, and a base
// unit that rounds to at least one cent (a smaller one never moves the
// balance, so the interpreter's run would never end either).
inline bool simulator_arguments_supported(double base_unit, double initial_balance, double goal,
                                          double max_loss) noexcept {
  for (double x : {base_unit, initial_balance, goal, max_loss}) {
    if (!(std::fabs(x) <= simulator_argument_bound)) return false;  // also NaN
  }
  return round2(base_unit) > 0.0;
}

namespace detail {

inline double balance_of(std::int64_t cents) noexcept {
  return static_cast<double>(cents) / 100.0;  // the double nearest to cents/100
}

inline std::int64_t cents_of(double x) noexcept { return static_cast<std::int64_t>(round2_cents(x)); }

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

}  // namespace detail

// A stake as a run needs it: its cents, its double, the least balance that
// may still play it, and what a hit pays back.
struct Stake {
  std::int64_t cents;
  double amount;
  std::int64_t min_balance;
  std::int64_t hit_return;
};

// The limits of a run in cents, and the price of any stake it plays.
// Precondition: simulator_arguments_supported(...).
class CentsPricing {
 public:
  CentsPricing(double base_unit, double initial_balance, double goal, double max_loss) noexcept
      : unit_amount_(round2(base_unit)),
        loss_floor_(round2(initial_balance) - round2(max_loss)),
        start_cents_(detail::cents_of(initial_balance)),
        goal_cents_(detail::smallest_cents_reaching(round2(initial_balance) + round2(goal))) {}

  // `amount` is a rounded stake shared by `bets` bets alike (Trio Tempo's
  // streets; the systems place one). Its stop limit is the interpreter's
  // initial_balance - max_loss + round(bet_amount, 2), evaluated left to
  // right; a hit pays the bet's return times round(bet_amount / bets, 2).
  Stake price(double amount, long bets, const Bet& bet = street) const noexcept {
    return Stake{
        detail::cents_of(amount),
        amount,
        detail::smallest_cents_reaching(loss_floor_ + amount),
        bet.hit_return * detail::cents_of(amount / static_cast<double>(bets)),
    };
  }

  double unit_amount() const noexcept { return unit_amount_; }  // round(base_unit, 2)
  std::int64_t start_cents() const noexcept { return start_cents_; }
  std::int64_t goal_cents() const noexcept { return goal_cents_; }

 private:
  double unit_amount_;
  double loss_floor_;  // initial_balance - max_loss, both rounded
  std::int64_t start_cents_;
  std::int64_t goal_cents_;
};

}  // namespace trio_tempo
