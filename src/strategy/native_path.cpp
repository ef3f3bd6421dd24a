#include "native_path.hpp"

#include <cstdint>
#include <string_view>

#include "strategy.hpp"

namespace trio_tempo {
namespace {

constexpr std::int64_t largest_exact_int = simulator_argument_bound_int;

// An argument as the double equal to it: an exact float, or an exact int
// small enough that every operation of the run on it stays exact.
std::optional<double> exact_value(PyObject* x) noexcept {
  if (PyFloat_CheckExact(x)) return PyFloat_AS_DOUBLE(x);
  if (!PyLong_CheckExact(x)) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(x, &overflow);
  if (overflow != 0 || value < -largest_exact_int || value > largest_exact_int) return std::nullopt;
  return static_cast<double>(value);
}

// A borrowed value of a dictionary, or null; no error is left set and no
// Python code runs (exact dicts only).
PyObject* entry(PyObject* dictionary, const char* key) noexcept {
  if (dictionary == nullptr || !PyDict_CheckExact(dictionary)) return nullptr;
  PyObject* value = PyDict_GetItemString(dictionary, key);
  return value;
}

bool has_qualified_name(PyObject* qualname, const char* expected) noexcept {
  return qualname != nullptr && PyUnicode_Check(qualname) && PyUnicode_CompareWithASCIIString(qualname, expected) == 0;
}

// `Random.<name>` as the standard module's class body defines it: a plain
// function of that module, neither replaced nor given other code.
bool is_standard_method(PyObject* class_dict, const char* name, const char* qualname, PyObject* module_dict) noexcept {
  PyObject* function = entry(class_dict, name);
  if (function == nullptr || !PyFunction_Check(function)) return false;
  if (PyFunction_GET_GLOBALS(function) != module_dict) return false;
  const auto* code = reinterpret_cast<const PyCodeObject*>(PyFunction_GET_CODE(function));
  return has_qualified_name(reinterpret_cast<PyFunctionObject*>(function)->func_qualname, qualname) &&
         has_qualified_name(code->co_qualname, qualname);
}

// The generator's own `getrandbits`, `getstate`, `setstate` in the base type.
bool is_generator_method(PyTypeObject* base, const char* name) noexcept {
  PyObject* descriptor = entry(base->tp_dict, name);
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyMethodDescr_Type)) return false;
  const auto* method = reinterpret_cast<PyMethodDescrObject*>(descriptor);
  return PyDescr_TYPE(method) == base && std::string_view(method->d_method->ml_name) == name;
}

// Exactly the standard `Random` class: defined by the module, derived
// straight from the generator type, with the draw's whole call chain
// (randint -> randrange -> _randbelow -> getrandbits) as the module defines
// it, and the generator type's own state exchange.
bool is_standard_random_class(PyTypeObject* type, PyObject* module_dict) noexcept {
  if (reinterpret_cast<PyObject*>(type) != entry(module_dict, "Random")) return false;
  PyTypeObject* base = type->tp_base;
  if (base == nullptr || std::string_view(base->tp_name) != "_random.Random" || base->tp_base != &PyBaseObject_Type)
    return false;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || PyTuple_GET_SIZE(mro) != 3) return false;
  PyObject* class_dict = type->tp_dict;
  return is_standard_method(class_dict, "randint", "Random.randint", module_dict) &&
         is_standard_method(class_dict, "randrange", "Random.randrange", module_dict) &&
         is_standard_method(class_dict, "_randbelow", "Random._randbelow_with_getrandbits", module_dict) &&
         entry(class_dict, "getrandbits") == nullptr && is_generator_method(base, "getrandbits") &&
         is_generator_method(base, "getstate") && is_generator_method(base, "setstate");
}

// An instance attribute would shadow a method of the chain.
bool instance_overrides_a_method(PyObject* instance) {
  py::Owned dictionary = py::Owned::consuming(PyObject_GenericGetDict(instance, nullptr));
  if (!dictionary) {
    PyErr_Clear();
    return true;
  }
  for (const char* name : {"randint", "randrange", "_randbelow", "getrandbits"}) {
    if (entry(dictionary.get(), name) != nullptr) return true;
  }
  return !PyDict_CheckExact(dictionary.get());
}

// The instance behind the namespace's `random.randint`, when all of the
// above holds.
PyObject* standard_generator_instance() {
  PyObject* namespace_dict = PyModule_GetDict(frame.module());
  PyObject* module = entry(namespace_dict, "random");
  if (module == nullptr || !PyModule_CheckExact(module)) return nullptr;
  PyObject* module_dict = PyModule_GetDict(module);
  PyObject* randint = entry(module_dict, "randint");
  if (randint == nullptr || !PyMethod_Check(randint)) return nullptr;
  PyObject* instance = PyMethod_GET_SELF(randint);
  if (!is_standard_random_class(Py_TYPE(instance), module_dict)) return nullptr;
  if (PyMethod_GET_FUNCTION(randint) != entry(Py_TYPE(instance)->tp_dict, "randint")) return nullptr;
  if (instance_overrides_a_method(instance)) return nullptr;
  return instance;
}

constexpr Py_ssize_t internal_size = Mersenne::state_words + 1;  // the words and the index

}  // namespace

std::optional<SimulatedRun> native_run(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                                       PyObject* max_loss) {
  const auto u = exact_value(base_unit);
  const auto b = exact_value(initial_balance);
  const auto g = exact_value(goal);
  const auto l = exact_value(max_loss);
  if (!u || !b || !g || !l || !simulator_arguments_supported(*u, *b, *g, *l)) return std::nullopt;
  return SimulatedRun(*u, *b, *g, *l);
}

// The generator type's own getstate() and setstate(), not the class's: those
// add the version and gauss_next, which the draws never read, and reading
// the version can fail (or give what no C long holds) where a draw cannot.
std::optional<BorrowedGenerator> BorrowedGenerator::take() {
  PyObject* instance = standard_generator_instance();
  if (instance == nullptr) return std::nullopt;
  PyObject* generator_type_dict = Py_TYPE(instance)->tp_base->tp_dict;

  // (w0, ..., w623, index)
  py::Owned state = py::call(entry(generator_type_dict, "getstate"), instance);
  PyObject* internal = state.get();
  if (!PyTuple_CheckExact(internal) || PyTuple_GET_SIZE(internal) != internal_size) return std::nullopt;

  std::uint32_t words[Mersenne::state_words];
  for (int i = 0; i < Mersenne::state_words; ++i) {
    PyObject* word = PyTuple_GET_ITEM(internal, i);
    // 64 bits wide on every platform (a long has 32 on Windows).
    const unsigned long long value = PyLong_CheckExact(word) ? PyLong_AsUnsignedLongLong(word) : ~0ULL;
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (value > 0xffffffffULL) return std::nullopt;
    words[i] = static_cast<std::uint32_t>(value);
  }
  PyObject* index = PyTuple_GET_ITEM(internal, Mersenne::state_words);
  const long position = PyLong_CheckExact(index) ? PyLong_AsLong(index) : -1;
  if (PyErr_Occurred()) PyErr_Clear();

  BorrowedGenerator generator;
  if (!generator.mersenne_.load(words, position)) return std::nullopt;
  generator.instance_ = py::Owned::owning(instance);
  generator.setstate_ = py::Owned::owning(entry(generator_type_dict, "setstate"));
  return generator;
}

void BorrowedGenerator::give_back() {
  std::uint32_t words[Mersenne::state_words];
  long position = 0;
  mersenne_.store(words, position);
  py::Owned internal = py::require(PyTuple_New(internal_size));
  for (int i = 0; i < Mersenne::state_words; ++i) {
    PyTuple_SET_ITEM(internal.get(), i, py::require(PyLong_FromUnsignedLong(words[i])).release());
  }
  PyTuple_SET_ITEM(internal.get(), Mersenne::state_words, py::integer(position).release());
  py::call(setstate_, instance_, internal);
}

}  // namespace trio_tempo
