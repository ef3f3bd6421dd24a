// What the installer module's parts share: its frame, the built-ins bound
// once at execution, and the namespace names they look up at each use.
#pragma once

#include "shared/module_frame.hpp"
#include "shared/py.hpp"

namespace add_strategy {

extern py::ModuleFrame frame;

// Places of the built-ins in the module description.
enum class Builtin : std::size_t { open, enumerate };

inline PyObject* builtin(Builtin which) noexcept { return frame.builtin(static_cast<std::size_t>(which)); }

// A namespace name, looked up at the moment of use.
inline py::Owned global(py::Name& name) { return frame.lookup(name); }

namespace names {
inline py::Name os{"os"};
inline py::Name sys{"sys"};
inline py::Name print{"print"};
inline py::Name file{"__file__"};
inline py::Name path{"path"};
}  // namespace names

// Runs the module's own steps at import, after its functions are bound.
void install(PyObject* module);

}  // namespace add_strategy
