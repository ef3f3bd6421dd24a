#include "strategy.hpp"

namespace trio_tempo {

py::Owned simulator(PyObject*, PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "Trio_Tempo_Simulator");
  py::throw_pending();
}

}  // namespace trio_tempo
