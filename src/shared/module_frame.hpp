// The life of an extension module of ours: created once per process, executed
// once, its namespace filled in a fixed order, and looked up by name at every
// use so that the host can rebind what the module calls.
//
// A module is a ModuleDescription plus its functions; `initialise<frame>()` is
// all its PyInit_* function returns.
#pragma once

#include <cstdint>
#include <span>

#include "py.hpp"

namespace py {

// One `import module [as alias]` or `from module import name`.
struct Import {
  const char* module;
  const char* bound_as;
  const char* from_name = nullptr;
};

struct ModuleDescription {
  const char* name;
  std::span<Name> builtins;                   // looked up once, at execution
  std::span<const Import> imports;            // in this order
  std::span<PyMethodDef> functions;           // bound in this order
  void (*after_functions)(PyObject* module);  // the module's own remaining steps, may be null
  const char* doc = nullptr;
};

class ModuleFrame {
 public:
  explicit constexpr ModuleFrame(const ModuleDescription& description) noexcept : description_(description) {}

  PyObject* create(PyObject* spec) noexcept;
  int execute(PyObject* module) noexcept;

  // The module's namespace name: module namespace first, then the built-ins.
  Owned lookup(Name& name) const;
  // One of the built-ins bound at execution, by its place in the description.
  PyObject* builtin(std::size_t index) const noexcept { return builtin_values_[index]; }
  const char* name() const noexcept { return description_.name; }
  PyObject* module() const noexcept { return module_; }

  PyModuleDef* definition(PyModuleDef_Slot* slots) noexcept;

 private:
  void fill(PyObject* module);
  void clear_record() noexcept;
  void add_init_entry() const;

  const ModuleDescription& description_;
  PyModuleDef definition_{};
  PyMethodDef no_methods_[1] = {{nullptr, nullptr, 0, nullptr}};
  PyObject* module_ = nullptr;
  std::int64_t interpreter_id_ = -1;
  PyObject* builtin_values_[8] = {};
};

template <ModuleFrame& frame>
PyObject* initialise() noexcept {
  static PyModuleDef_Slot slots[] = {
      {Py_mod_create, reinterpret_cast<void*>(+[](PyObject* spec, PyModuleDef*) { return frame.create(spec); })},
      {Py_mod_exec, reinterpret_cast<void*>(+[](PyObject* module) { return frame.execute(module); })},
      {0, nullptr},
  };
  return PyModuleDef_Init(frame.definition(slots));
}

}  // namespace py
