// Sums of probabilities carried in two doubles (a value and the rounding
// errors it left), so that a sum of millions of terms is as accurate as the
// terms themselves: each addition's error is kept exactly (Knuth's two-sum)
// and summed apart; a product by a double is exact up to its low part where
// it has to be (Dekker's splitting, no fused multiply-add, which the build
// leaves to no compiler).
#pragma once

namespace trio_tempo::odds {

struct Compensated {
  double hi = 0;
  double lo = 0;

  Compensated() = default;
  Compensated(double value) : hi(value) {}  // NOLINT: a double is a pair with no error
  Compensated(double value, double error) : hi(value), lo(error) {}

  double value() const noexcept { return hi + lo; }

  // a + b as value and error, exactly.
  static Compensated two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
  }

  // a * b as value and error, exactly (barring overflow and underflow).
  static Compensated two_product(double a, double b) noexcept {
    const double p = a * b;
    const auto [a_hi, a_lo] = split(a);
    const auto [b_hi, b_lo] = split(b);
    return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
  }

  // Adds one term: its rounding error joins the low part.
  Compensated& operator+=(double x) noexcept {
    const Compensated s = two_sum(hi, x);
    hi = s.hi;
    lo += s.lo;
    return *this;
  }

  Compensated& operator+=(const Compensated& x) noexcept {
    const Compensated s = two_sum(hi, x.hi);
    *this = renormalised(s.hi, s.lo + lo + x.lo);
    return *this;
  }

  Compensated operator+(const Compensated& x) const noexcept {
    Compensated sum = *this;
    return sum += x;
  }

  Compensated operator-(const Compensated& x) const noexcept { return *this + Compensated{-x.hi, -x.lo}; }

  Compensated operator*(double x) const noexcept {
    const Compensated p = two_product(hi, x);
    return renormalised(p.hi, p.lo + lo * x);
  }

  Compensated operator/(double x) const noexcept {
    const double q = hi / x;
    // The remainder of hi / x, exactly, then its share of the quotient.
    const Compensated back = two_product(q, x);
    return renormalised(q, (((hi - back.hi) - back.lo) + lo) / x);
  }

 private:
  static Compensated renormalised(double hi, double lo) noexcept {
    const double s = hi + lo;
    return {s, lo - (s - hi)};
  }

  static Compensated split(double a) noexcept {
    constexpr double factor = 134217729.0;  // 2**27 + 1
    const double c = factor * a;
    const double high = c - (c - a);
    return {high, a - high};
  }
};

}  // namespace trio_tempo::odds
