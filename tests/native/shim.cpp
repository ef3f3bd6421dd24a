// A C entry layer over the native kernels so the tests can drive them from
// Python with ctypes; built by the test fixture, never shipped.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "odds/ladder.hpp"
#include "strategy/mersenne.hpp"
#include "strategy/round2.hpp"
#include "strategy/simulator.hpp"

using trio_tempo::Mersenne;

#if defined(_WIN32)
#define SHIM_EXPORT extern "C" __declspec(dllexport)
#else
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

SHIM_EXPORT void tt_round2_many(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = trio_tempo::round2(in[i]);
}

// The generator functions take the 624 words and the index of getstate()'s
// middle tuple, and write the state after the draws back into them.
SHIM_EXPORT int tt_next_u32(std::uint32_t* words, long* index, std::uint32_t* out, std::size_t n) {
  Mersenne generator;
  if (!generator.load(words, *index)) return 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = generator.next_u32();
  generator.store(words, *index);
  return 1;
}

SHIM_EXPORT int tt_getrandbits(std::uint32_t* words, long* index, int k, std::uint32_t* out, std::size_t n) {
  Mersenne generator;
  if (!generator.load(words, *index)) return 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = generator.getrandbits(k);
  generator.store(words, *index);
  return 1;
}

SHIM_EXPORT int tt_randint_0_36(std::uint32_t* words, long* index, int* out, std::size_t n) {
  Mersenne generator;
  if (!generator.load(words, *index)) return 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = generator.randint_0_36();
  generator.store(words, *index);
  return 1;
}

SHIM_EXPORT int tt_supported(double base_unit, double initial_balance, double goal, double max_loss) {
  return trio_tempo::simulator_arguments_supported(base_unit, initial_balance, goal, max_loss);
}

// Returns 1 for "yes", 0 for "no", -1 for a state the generator refuses.
SHIM_EXPORT int tt_simulate_run(std::uint32_t* words, long* index, double base_unit, double initial_balance,
                                double goal, double max_loss, long long* spins) {
  Mersenne generator;
  if (!generator.load(words, *index)) return -1;
  const auto outcome = trio_tempo::simulate_run_detailed(generator, base_unit, initial_balance, goal, max_loss);
  generator.store(words, *index);
  *spins = outcome.spins;
  return outcome.reached_goal ? 1 : 0;
}

SHIM_EXPORT int tt_count_successes(std::uint32_t* words, long* index, double base_unit, double initial_balance,
                                   double goal, double max_loss, int runs) {
  Mersenne generator;
  if (!generator.load(words, *index)) return -1;
  const int successes = trio_tempo::count_successes(generator, base_unit, initial_balance, goal, max_loss, runs);
  generator.store(words, *index);
  return successes;
}

// A generator that answers the scripted draws, then 0 (a miss) for ever.
struct ScriptedDraws {
  const int* draws;
  std::size_t count;
  std::size_t next = 0;
  int randint_0_36() noexcept { return next < count ? draws[next++] : (++next, 0); }
};

// The native run on scripted draws; returns 1 for "yes", 0 for "no".
SHIM_EXPORT int tt_simulate_scripted(const int* draws, std::size_t count, double base_unit, double initial_balance,
                                     double goal, double max_loss, long long* spins) {
  ScriptedDraws generator{draws, count};
  const trio_tempo::SimulatedRun run(base_unit, initial_balance, goal, max_loss);
  const auto outcome = run.play(generator);
  *spins = outcome.spins;
  return outcome.reached_goal ? 1 : 0;
}

// The solver's rungs reached from the first by `path` (1 a hit that does not
// reach the last high, 0 a miss): each rung's amount, stake in cents and hit
// return in cents.
SHIM_EXPORT void tt_solver_rungs(int rules, double base_unit, double initial_balance, double goal, double max_loss,
                                 const int* path, std::size_t count, double* amounts, long long* stakes,
                                 long long* hit_returns) {
  using namespace trio_tempo::odds;
  Ladder ladder(Settings{base_unit, initial_balance, goal, max_loss, rules_by_number(static_cast<std::size_t>(rules)),
                         std::numeric_limits<double>::infinity()});
  std::int32_t rung = ladder.first();
  for (std::size_t i = 0;; ++i) {
    amounts[i] = ladder[rung].amount;
    stakes[i] = ladder[rung].stake;
    hit_returns[i] = ladder[rung].hit_return;
    if (i == count) return;
    rung = path[i] ? ladder.after_hit(rung) : ladder.after_miss(rung);
  }
}
