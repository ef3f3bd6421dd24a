#include "loop_solve.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace trio_tempo::odds {
namespace {

// Dense elimination takes loops of at most this many states, while the
// work (multiply-adds) of all of a solve's dense eliminations stays below
// the budget.
constexpr std::size_t largest_dense_loop = 2048;
constexpr double dense_work_budget = 4e9;

// Elimination with partial pivoting of the whole matrix I - P^T.
std::vector<double> solve_dense(const Loop& loop, Work& work, double held_bytes) {
  const std::size_t n = loop.inflow.size();
  work.need(held_bytes + 8.0 * static_cast<double>(n) * static_cast<double>(n + 4), "a loop of states",
            8.0 * static_cast<double>(n));
  std::vector<double> a(n * n, 0.0), x(loop.inflow);
  for (std::size_t i = 0; i < n; ++i) a[i * n + i] += 1.0;
  for (const LoopMove& move : loop.moves)
    a[static_cast<std::size_t>(move.to) * n + static_cast<std::size_t>(move.from)] -= move.chance;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    if (pivot != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
      std::swap(x[c], x[pivot]);
    }
    work.tick((n - c) * (n - c));
    for (std::size_t r = c + 1; r < n; ++r) {
      const double factor = a[r * n + c] / a[c * n + c];
      if (factor == 0.0) continue;
      for (std::size_t k = c; k < n; ++k) a[r * n + k] -= factor * a[c * n + k];
      x[r] -= factor * x[c];
    }
  }
  for (std::size_t c = n; c-- > 0;) {
    double sum = x[c];
    for (std::size_t k = c + 1; k < n; ++k) sum -= a[c * n + k] * x[k];
    x[c] = sum / a[c * n + c];
  }
  return x;
}

// I - P^T as sparse rows, eliminated in the order of the loop's states
// without pivoting. The matrix is diagonally dominant by columns (no state
// passes on more than all of its visits), which elimination keeps, so no
// pivot is needed for stability. Fill-in is paid for within the memory
// limit.
std::vector<double> solve_sparse(const Loop& loop, Work& work, double held_bytes) {
  using Row = std::vector<std::pair<std::int32_t, double>>;  // sorted by column
  const std::size_t n = loop.inflow.size();
  std::vector<Row> rows(n);
  std::vector<std::vector<std::int32_t>> rows_of_column(n);
  std::vector<double> b(loop.inflow);
  for (std::size_t j = 0; j < n; ++j) rows[j].emplace_back(static_cast<std::int32_t>(j), 1.0);
  for (const LoopMove& move : loop.moves) {
    Row& row = rows[static_cast<std::size_t>(move.to)];
    const auto at = std::lower_bound(row.begin(), row.end(), std::make_pair(move.from, -HUGE_VAL));
    if (at != row.end() && at->first == move.from) {
      at->second -= move.chance;
    } else {
      row.insert(at, {move.from, -move.chance});
      rows_of_column[static_cast<std::size_t>(move.from)].push_back(move.to);
    }
  }
  double entries = 3.0 * static_cast<double>(n);
  const auto need_memory = [&] {
    work.need(held_bytes + 24.0 * entries, "the eliminated rows of a loop of states", 24.0);
  };
  need_memory();
  Row merged;
  for (std::size_t k = 0; k < n; ++k) {
    const auto column = static_cast<std::int32_t>(k);
    const Row& pivot_row = rows[k];
    const auto pivot_at = std::lower_bound(pivot_row.begin(), pivot_row.end(), std::make_pair(column, -HUGE_VAL));
    const double pivot = pivot_at->second;
    for (const std::int32_t r : rows_of_column[k]) {
      if (static_cast<std::size_t>(r) <= k) continue;
      Row& row = rows[static_cast<std::size_t>(r)];
      const auto at = std::lower_bound(row.begin(), row.end(), std::make_pair(column, -HUGE_VAL));
      if (at == row.end() || at->first != column) continue;
      const double factor = at->second / pivot;
      // row r -= factor * (row k beyond column k); column k leaves row r.
      merged.clear();
      auto mine = row.begin();
      for (auto theirs = pivot_at + 1; theirs != pivot_row.end(); ++theirs) {
        for (; mine != row.end() && mine->first < theirs->first; ++mine)
          if (mine->first != column) merged.push_back(*mine);
        if (mine != row.end() && mine->first == theirs->first) {
          merged.emplace_back(theirs->first, mine->second - factor * theirs->second);
          ++mine;
        } else {
          merged.emplace_back(theirs->first, -factor * theirs->second);
          rows_of_column[static_cast<std::size_t>(theirs->first)].push_back(r);
          entries += 1;
        }
      }
      for (; mine != row.end(); ++mine)
        if (mine->first != column) merged.push_back(*mine);
      row.swap(merged);
      b[static_cast<std::size_t>(r)] -= factor * b[k];
      work.tick(pivot_row.size() + row.size());
    }
    if (k % 64 == 0) need_memory();
    rows_of_column[k].clear();
    rows_of_column[k].shrink_to_fit();
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double sum = b[k];
    double pivot = 1;
    for (const auto& [column, value] : rows[k]) {
      if (static_cast<std::size_t>(column) == k)
        pivot = value;
      else if (static_cast<std::size_t>(column) > k)
        sum -= value * x[static_cast<std::size_t>(column)];
    }
    x[k] = sum / pivot;
    work.tick(rows[k].size());
  }
  return x;
}

}  // namespace

std::vector<double> LoopSolver::visits(const Loop& loop, Work& work, double held_bytes) {
  const auto n = static_cast<double>(loop.inflow.size());
  const double dense_work = n * n * n / 3;
  if (loop.inflow.size() > largest_dense_loop || dense_work_ + dense_work > dense_work_budget)
    return solve_sparse(loop, work, held_bytes);
  dense_work_ += dense_work;
  return solve_dense(loop, work, held_bytes);
}

}  // namespace trio_tempo::odds
