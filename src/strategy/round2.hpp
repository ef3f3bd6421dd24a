// round(x, 2) of the interpreter for floats, bit for bit.
//
// The interpreter rounds the exact binary value of x to 2 decimals, an exact
// tie going to the even last digit, and reads the decimal result back as the
// nearest double (a correctly rounded dtoa/strtod round trip). Here:
//   * 100*x is split exactly into hi + lo (lo by fma, which is exact);
//   * n, the integer nearest to hi + lo with ties to even, is found from hi
//     alone except when hi is exactly halfway, where the sign of lo decides;
//   * n / 100.0 is a correctly rounded division of an exact integer, hence
//     the double nearest to n/100, which is what strtod gives back.
// The sign follows the interpreter: anything rounding to zero keeps the sign
// of x (round(-0.001, 2) is -0.0). Integer-valued doubles come back
// unchanged, as `round(int, 2)` leaves an int unchanged.
//
// Exact for every double: finite |x| < 2**45 takes the fast path, larger
// finite values a slower exact path, and |x| >= 2**52 (already integers),
// infinities and NaN come back as they are, as in the interpreter.
// Assumes the default floating-point environment (round to nearest), which
// is the one the interpreter itself runs in.
#pragma once

#include <cmath>
#include <cstdint>

namespace trio_tempo {

inline constexpr double round2_fast_bound = 35184372088832.0;  // 2**45
inline constexpr double two_pow_52 = 4503599627370496.0;

// The integer nearest to |h|, ties to even, with the sign of h; |h| < 2**52.
// Adding 2**52 leaves no fraction bits, so the addition itself rounds.
inline double nearest_integer(double h) noexcept { return std::copysign((std::fabs(h) + two_pow_52) - two_pow_52, h); }

// The integer nearest to the exact value of 100*x, ties to even, as a double
// (signed zero kept); requires |x| < 2**45 so that |100*x| < 2**52.
inline double round2_cents(double x) noexcept {
  const double hi = x * 100.0;
  const double lo = std::fma(x, 100.0, -hi);
  const double n = nearest_integer(hi);
  const double offset = hi - n;  // exact: n is within 1/2 of hi
  // Only an exactly halfway hi can be pushed across by lo, since
  // |lo| <= ulp(hi)/2 and a hi that is not halfway lies at least one ulp
  // away from the half.
  if (offset == 0.5 && lo > 0.0) return n + 1.0;
  if (offset == -0.5 && lo < 0.0) return n - 1.0;
  return n;
}

// 2**45 <= |x| < 2**52: round the fraction separately; 100*trunc(x) is even,
// so ties to even on the fraction are ties to even on the whole.
inline double round2_large(double x) noexcept {
  const double whole = std::trunc(x);
  const double fraction_cents = round2_cents(x - whole);  // x - whole is exact
  const std::int64_t cents = static_cast<std::int64_t>(whole) * 100 + static_cast<std::int64_t>(fraction_cents);
  const std::int64_t units = cents / 100;
  const std::int64_t rest = cents % 100;
  // units is exact as a double; rest/100 is either exact (0, .25, .5, .75)
  // or never near a halfway point of the result's grid, so the two
  // roundings here give the correctly rounded units + rest/100.
  return static_cast<double>(units) + static_cast<double>(rest) / 100.0;
}

inline double round2(double x) noexcept {
  const double magnitude = std::fabs(x);
  if (magnitude < round2_fast_bound) return round2_cents(x) / 100.0;
  if (magnitude < two_pow_52) return round2_large(x);
  return x;  // integers already, or infinite, or NaN
}

}  // namespace trio_tempo
