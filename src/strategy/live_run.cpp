#include "strategy.hpp"

namespace trio_tempo {

py::Owned strategy(std::span<PyObject* const, 11>) {
  PyErr_SetString(PyExc_NotImplementedError, "Trio_Tempo_Strategy");
  py::throw_pending();
}

}  // namespace trio_tempo
