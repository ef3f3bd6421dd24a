// When the simulated runs may be played natively, and the generator they
// draw from.
//
// The native run gives the interpreter's answer and leaves the interpreter's
// generator where the interpreter's own run would leave it, but only for what
// it can prove: arguments that are exact ints or floats within the bound of
// simulator.hpp, and a namespace `random` that is the standard module drawing
// from an instance of exactly the standard `Random` class, nothing of the
// draw's call chain overridden or rebound. Anything else plays through the
// interpreter, call for call.
#pragma once

#include <optional>

#include "shared/py.hpp"
#include "mersenne.hpp"
#include "simulator.hpp"

namespace trio_tempo {

// Done once at import: reads what the proof compares the generator's
// methods with (the standard code of the `random` module), which would
// otherwise cost the first native run the time of reading it.
void prepare_native_path(PyObject* module);

// The set-up of a native run for these arguments, or nothing when the native
// run cannot be proved to match the interpreter's.
std::optional<SimulatedRun> native_run(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                       PyObject* max_loss);

// The state of the generator behind the namespace's `random`, taken with one
// `getstate()` of the generator type and written back with one `setstate()`.
class BorrowedGenerator {
 public:
  // Nothing when the namespace's `random` is not provably the standard one.
  static std::optional<BorrowedGenerator> take();

  Mersenne& mersenne() noexcept { return mersenne_; }
  void give_back();

 private:
  BorrowedGenerator() = default;

  py::Owned instance_;
  py::Owned setstate_;
  Mersenne mersenne_;
};

}  // namespace trio_tempo
