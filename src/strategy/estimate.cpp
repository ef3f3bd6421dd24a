#include "strategy.hpp"

namespace trio_tempo {

py::Owned percentage(std::span<PyObject* const, 6>) {
  PyErr_SetString(PyExc_NotImplementedError, "Trio_Tempo_Percentage");
  py::throw_pending();
}

py::Owned optimal_base_unit(std::span<PyObject* const, 7>) {
  PyErr_SetString(PyExc_NotImplementedError, "Trio_Tempo_Optimal_Base_Unit");
  py::throw_pending();
}

}  // namespace trio_tempo
