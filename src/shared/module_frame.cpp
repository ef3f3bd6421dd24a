/*
 * Builds an extension module in the two phases the interpreter drives through the slots, creation
 * from the spec and then execution, and afterwards answers name lookups. Creation only makes the
 * object and copies the spec's attributes; execution records the module and fills its namespace.
 * The record, `module_` with the bound built-ins, is shared by all these steps: it makes a
 * repeated creation return the same object, and a failed execution clears it. Errors travel as C++
 * exceptions inside and become a pending Python error at the two noexcept entry points.
 */
#include "module_frame.hpp"

#include <iterator>
#include <string>

#include "boundary.hpp"

namespace py {
namespace {

// Copies spec.<from> to the module's <to>; a spec without <from> is skipped.
void copy_spec_attribute(PyObject* spec, PyObject* module, const char* from, const char* to, bool none_allowed) {
  PyObject* value = PyObject_GetAttrString(spec, from);
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
    PyErr_Clear();
    return;
  }
  Owned owned = Owned::consuming(value);
  // A spec that isn't a package's holds None in its search locations; binding that as `__path__`
  // would make the module look like a package.
  if (!none_allowed && value == Py_None) return;
  require_status(PyObject_SetAttrString(module, to, value));
}

[[noreturn]] void name_not_defined(PyObject* name) {
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  throw_pending();
}

Owned import_one(const Import& import, PyObject* globals) {
  Owned module_name = text(import.module);
  // The from-list decides what a dotted import returns: for "a.b" an empty one yields the top
  // package `a`, a non-empty one yields `a.b` itself, on which the name is then looked up.
  Owned from_list = import.from_name == nullptr ? tuple() : tuple(text(import.from_name));
  Owned module = require(PyImport_ImportModuleLevelObject(module_name.get(), globals, nullptr, from_list.get(), 0));
  if (import.from_name == nullptr) return module;
  Owned from_name = text(import.from_name);
  PyObject* value = PyObject_GetAttr(module.get(), from_name.get());
  if (value == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_ImportError, "cannot import name %S", from_name.get());
    }
    throw_pending();
  }
  return Owned::consuming(value);
}

}  // namespace

PyModuleDef* ModuleFrame::definition(PyModuleDef_Slot* slots) noexcept {
  // The method table is empty because `fill` binds the functions itself, after the imports.
  definition_ = PyModuleDef{
      PyModuleDef_HEAD_INIT, description_.name, description_.doc, 0, no_methods_, slots, nullptr, nullptr, nullptr};
  return &definition_;
}

PyObject* ModuleFrame::create(PyObject* spec) noexcept {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter_id_ == -1) {
    interpreter_id_ = interpreter;
  } else if (interpreter != interpreter_id_) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one interpreter per process.");
    return nullptr;
  }
  // Only `execute` sets `module_`, so this branch is taken once an execution has begun and not
  // failed; the caller gets its own reference.
  if (module_ != nullptr) return Py_NewRef(module_);
  try {
    static Name name_attribute{"name"};
    Owned module = require(PyModule_NewObject(attr(spec, name_attribute).get()));
    copy_spec_attribute(spec, module.get(), "loader", "__loader__", true);
    copy_spec_attribute(spec, module.get(), "origin", "__file__", true);
    copy_spec_attribute(spec, module.get(), "parent", "__package__", true);
    copy_spec_attribute(spec, module.get(), "submodule_search_locations", "__path__", false);
    return module.release();
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

int ModuleFrame::execute(PyObject* module) noexcept {
  if (module_ != nullptr) {
    // Nothing is filled again, so names the host has rebound in the module stay as they are.
    if (module_ == module) return 0;
    PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                 description_.name);
    // The record stays: it belongs to the module that is loaded and in use.
    add_init_entry();
    return -1;
  }
  // Recorded before filling, so that `lookup` already finds the module's namespace while
  // `after_functions` runs.
  module_ = Py_NewRef(module);
  try {
    fill(module);
    return 0;
  } catch (...) {
    set_error_from_current_exception();
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, (std::string("init ") + description_.name).c_str());
  add_init_entry();
  clear_record();
  return -1;
}

void ModuleFrame::add_init_entry() const {
  const std::string entry = std::string("init ") + description_.name;
  _PyTraceback_Add(entry.c_str(), __FILE__, __LINE__);
}

void ModuleFrame::fill(PyObject* module) {
  PyObject* globals = PyModule_GetDict(module);
  Owned name = text(description_.name);

  PyObject* modules = PyImport_GetModuleDict();
  // An entry already present under this name is kept, not replaced.
  if (!contains(modules, name)) require_status(PyObject_SetItem(modules, name.get(), module));

  PyObject* builtins = PyEval_GetBuiltins();
  if (description_.builtins.size() > std::size(builtin_values_)) {
    PyErr_SetString(PyExc_SystemError, "more built-ins to bind than the module frame holds");
    throw_pending();
  }
  for (std::size_t i = 0; i < description_.builtins.size(); ++i) {
    PyObject* builtin_name = description_.builtins[i].get();
    PyObject* value = PyDict_GetItemWithError(builtins, builtin_name);
    if (value == nullptr) {
      if (PyErr_Occurred()) throw_pending();
      name_not_defined(builtin_name);
    }
    // The dictionary lends its reference; the slot needs its own, released by `clear_record`.
    builtin_values_[i] = Py_NewRef(value);
  }

  for (const Import& import : description_.imports) {
    Owned value = import_one(import, globals);
    require_status(PyDict_SetItemString(globals, import.bound_as, value.get()));
  }

  for (PyMethodDef& function : description_.functions) {
    // The function object keeps a pointer to this table entry, not a copy, so the table must
    // outlive it.
    Owned object = require(PyCFunction_NewEx(&function, nullptr, name.get()));
    require_status(PyDict_SetItemString(globals, function.ml_name, object.get()));
  }

  if (description_.after_functions != nullptr) description_.after_functions(module);
}

void ModuleFrame::clear_record() noexcept {
  // Taken by reference so that the slot itself becomes null; unused slots are null already.
  for (PyObject*& value : builtin_values_) Py_CLEAR(value);
  Py_CLEAR(module_);
}

Owned ModuleFrame::lookup(Name& name) const {
  PyObject* key = name.get();
  if (module_ != nullptr) {
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module_), key);
    if (value != nullptr) return Owned::owning(value);
    // A missing key gives null with no error set; a real error is thrown here instead of being
    // masked by the search in the built-ins.
    if (PyErr_Occurred()) throw_pending();
  }
  PyObject* value = PyDict_GetItemWithError(PyEval_GetBuiltins(), key);
  if (value != nullptr) return Owned::owning(value);
  if (PyErr_Occurred()) throw_pending();
  name_not_defined(key);
}

}  // namespace py
