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
// Python code runs (exact dicts only). The key is an interned name, made
// once: the proof looks a dozen of them up on every call.
PyObject* entry(PyObject* dictionary, py::Name& key) {
  if (dictionary == nullptr || !PyDict_CheckExact(dictionary)) return nullptr;
  PyObject* value = PyDict_GetItemWithError(dictionary, key.get());
  if (value == nullptr) PyErr_Clear();  // an exact str key: only ever missing
  return value;
}

py::Name random_name{"random"};
py::Name random_class_name{"Random"};
py::Name index_function_name{"_index"};
py::Name spec_name{"__spec__"};
py::Name getrandbits_name{"getrandbits"};
py::Name getstate_name{"getstate"};
py::Name setstate_name{"setstate"};

bool has_qualified_name(PyObject* qualname, const char* expected) noexcept {
  return qualname != nullptr && PyUnicode_Check(qualname) && PyUnicode_CompareWithASCIIString(qualname, expected) == 0;
}

// The methods of the draw's chain, in the order of `StandardCode::of`.
enum Method : std::size_t { randint_method, randrange_method, randbelow_method, method_count };

struct MethodName {
  py::Name attribute;    // in the class body
  const char* qualname;  // of the function defined there
};

MethodName method_names[method_count] = {
    {py::Name{"randint"}, "Random.randint"},
    {py::Name{"randrange"}, "Random.randrange"},
    {py::Name{"_randbelow"}, "Random._randbelow_with_getrandbits"},
};

// A code object among the constants of `code` by its qualified name, or null.
PyObject* nested_code(PyObject* code, const char* qualname) {
  if (code == nullptr || !PyCode_Check(code)) return nullptr;
  PyObject* constants = reinterpret_cast<PyCodeObject*>(code)->co_consts;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants); ++i) {
    PyObject* constant = PyTuple_GET_ITEM(constants, i);
    if (PyCode_Check(constant) &&
        has_qualified_name(reinterpret_cast<PyCodeObject*>(constant)->co_qualname, qualname)) {
      return constant;
    }
  }
  return nullptr;
}

// A reference kept for the life of the process: no destructor, which would
// run after the interpreter has gone.
class Kept {
 public:
  PyObject* get() const noexcept { return p_; }
  void set(PyObject* p) noexcept { Py_XSETREF(p_, Py_XNewRef(p)); }

 private:
  PyObject* p_ = nullptr;
};

// The code of the chain's methods as the standard library's file defines
// them, read once through the module's own loader
// (`__spec__.loader.get_code(name)`), and the code objects last found equal
// to it. A method is standard only when its code equals that code: the same
// name is not enough, since code can be swapped for other code of any name.
class StandardCode {
 public:
  // Whether `code` is the standard code of `method`; false also when the
  // standard code cannot be read (the run then goes through the interpreter).
  bool holds(Method method, PyObject* code) {
    if (code == verified_[method].get()) return true;
    if (!load()) return false;
    const int equal = PyObject_RichCompareBool(code, reference_[method].get(), Py_EQ);
    if (equal < 0) PyErr_Clear();
    if (equal != 1) return false;
    verified_[method].set(code);
    return true;
  }

  // Reads the standard code of `module_dict`'s module now, if it is not read yet.
  void prepare(PyObject* module_dict) {
    set_module(module_dict);
    load();
  }

  // The module whose file the standard code is read from.
  void set_module(PyObject* module_dict) {
    if (module_dict == module_dict_.get()) return;
    module_dict_.set(module_dict);
    loaded_ = false;
  }

 private:
  bool load() {
    if (loaded_) return true;
    PyObject* module_code = read_module_code();
    if (module_code == nullptr) return false;
    py::Owned owned = py::Owned::consuming(module_code);
    PyObject* class_code = nested_code(module_code, "Random");
    for (std::size_t m = 0; m < method_count; ++m) {
      PyObject* code = nested_code(class_code, method_names[m].qualname);
      if (code == nullptr) return false;
      reference_[m].set(code);
    }
    loaded_ = true;
    return true;
  }

  // A new reference, or null when the loader gives none. An ordinary error
  // only means no proof; anything else (an interrupt) goes on to the caller.
  PyObject* read_module_code() {
    // Held: the loader runs interpreter code, which may change the dictionary.
    py::Owned spec = py::Owned::owning(entry(module_dict_.get(), spec_name));
    if (!spec) return nullptr;
    py::Owned loader = py::Owned::consuming(PyObject_GetAttrString(spec.get(), "loader"));
    py::Owned name = loader ? py::Owned::consuming(PyObject_GetAttrString(spec.get(), "name")) : py::Owned();
    PyObject* code = name ? PyObject_CallMethod(loader.get(), "get_code", "O", name.get()) : nullptr;
    if (code == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) py::throw_pending();
      PyErr_Clear();
    }
    return code;
  }

  Kept module_dict_;
  bool loaded_ = false;
  Kept reference_[method_count];
  Kept verified_[method_count];
};

StandardCode standard_code;

// `Random.<name>` as the standard module's class body defines it: a plain
// function of that module with the standard code, no keyword defaults and the
// positional defaults `defaults` (one of nothing, or `(None, 1)`).
bool is_standard_method(PyObject* class_dict, Method method, PyObject* module_dict, bool none_and_one) {
  PyObject* function = entry(class_dict, method_names[method].attribute);
  if (function == nullptr || !PyFunction_Check(function)) return false;
  if (PyFunction_GET_GLOBALS(function) != module_dict) return false;
  if (!has_qualified_name(reinterpret_cast<PyFunctionObject*>(function)->func_qualname, method_names[method].qualname))
    return false;
  if (PyFunction_GET_KW_DEFAULTS(function) != nullptr || PyFunction_GET_CLOSURE(function) != nullptr) return false;
  PyObject* defaults = PyFunction_GET_DEFAULTS(function);
  if (none_and_one) {
    // randrange(self, start, stop=None, step=1)
    if (defaults == nullptr || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 2) return false;
    PyObject* step = PyTuple_GET_ITEM(defaults, 1);
    if (PyTuple_GET_ITEM(defaults, 0) != Py_None || !PyLong_CheckExact(step)) return false;
    int overflow = 0;
    if (PyLong_AsLongAndOverflow(step, &overflow) != 1 || overflow != 0) return false;
  } else if (defaults != nullptr) {
    return false;
  }
  return standard_code.holds(method, PyFunction_GET_CODE(function));
}

// The generator type's own `getrandbits`, `getstate`, `setstate` in the base type.
bool is_generator_method(PyTypeObject* base, py::Name& name) {
  PyObject* descriptor = entry(base->tp_dict, name);
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyMethodDescr_Type)) return false;
  const auto* method = reinterpret_cast<PyMethodDescrObject*>(descriptor);
  return PyDescr_TYPE(method) == base && std::string_view(method->d_method->ml_name) == name.text();
}

// The module's `_index`, which randrange calls on its bounds: the built-in
// `operator.index`.
bool is_standard_index(PyObject* module_dict) {
  PyObject* index = entry(module_dict, index_function_name);
  if (index == nullptr || !PyCFunction_Check(index)) return false;
  PyObject* owner = PyCFunction_GET_SELF(index);
  if (owner == nullptr || !PyModule_Check(owner)) return false;
  const char* owner_name = PyModule_GetName(owner);
  if (owner_name == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(owner_name) == "_operator" &&
         std::string_view(reinterpret_cast<PyCFunctionObject*>(index)->m_ml->ml_name) == "index";
}

// Exactly the standard `Random` class: defined by the module, derived
// straight from the generator type, an ordinary class of an ordinary
// metaclass whose instances look attributes up the ordinary way, with the
// draw's whole call chain (randint -> randrange -> _randbelow -> getrandbits)
// as the module defines it, and the generator type's own state exchange.
bool is_standard_random_class(PyTypeObject* type, PyObject* module_dict) {
  if (reinterpret_cast<PyObject*>(type) != entry(module_dict, random_class_name)) return false;
  if (!Py_IS_TYPE(reinterpret_cast<PyObject*>(type), &PyType_Type) || type->tp_getattro != PyObject_GenericGetAttr)
    return false;
  PyTypeObject* base = type->tp_base;
  if (base == nullptr || std::string_view(base->tp_name) != "_random.Random" || base->tp_base != &PyBaseObject_Type)
    return false;
  PyObject* mro = type->tp_mro;
  if (mro == nullptr || PyTuple_GET_SIZE(mro) != 3) return false;
  PyObject* class_dict = type->tp_dict;
  standard_code.set_module(module_dict);
  return is_standard_method(class_dict, randint_method, module_dict, false) &&
         is_standard_method(class_dict, randrange_method, module_dict, true) &&
         is_standard_method(class_dict, randbelow_method, module_dict, false) && is_standard_index(module_dict) &&
         entry(class_dict, getrandbits_name) == nullptr && is_generator_method(base, getrandbits_name) &&
         is_generator_method(base, getstate_name) && is_generator_method(base, setstate_name);
}

// An instance attribute would shadow a method of the chain.
bool instance_overrides_a_method(PyObject* instance) {
  py::Owned dictionary = py::Owned::consuming(PyObject_GenericGetDict(instance, nullptr));
  if (!dictionary) {
    PyErr_Clear();
    return true;
  }
  for (py::Name* name : {&method_names[randint_method].attribute, &method_names[randrange_method].attribute,
                         &method_names[randbelow_method].attribute, &getrandbits_name}) {
    if (entry(dictionary.get(), *name) != nullptr) return true;
  }
  return !PyDict_CheckExact(dictionary.get());
}

py::Name get_tool{"get_tool"};

// A trace or profile function on this thread, or a tool registered with
// sys.monitoring: then the draws go through the interpreter, where the
// debugger or profiler sees every call.
bool calls_are_observed() {
  PyThreadState* thread = PyThreadState_Get();
  if (thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr) return true;
  PyObject* monitoring = PySys_GetObject("monitoring");  // borrowed
  if (monitoring == nullptr) return false;
  try {
    py::Owned tool_of = py::attr(monitoring, get_tool);
    constexpr long tool_ids = 6;  // the ids sys.monitoring hands out, 0 to 5
    for (long id = 0; id < tool_ids; ++id) {
      if (py::call(tool_of, py::integer(id)).get() != Py_None) return true;
    }
    return false;
  } catch (const py::PythonError&) {
    // A sys.monitoring that cannot be asked may have tools: the interpreter plays.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return true;
  }
}

// The instance behind the namespace's `random.randint`, when all of the
// above holds.
PyObject* standard_generator_instance() {
  PyObject* namespace_dict = PyModule_GetDict(frame.module());
  PyObject* module = entry(namespace_dict, random_name);
  if (module == nullptr || !PyModule_CheckExact(module)) return nullptr;
  PyObject* module_dict = PyModule_GetDict(module);
  PyObject* randint = entry(module_dict, method_names[randint_method].attribute);
  if (randint == nullptr || !PyMethod_Check(randint)) return nullptr;
  PyObject* instance = PyMethod_GET_SELF(randint);
  if (!is_standard_random_class(Py_TYPE(instance), module_dict)) return nullptr;
  if (PyMethod_GET_FUNCTION(randint) != entry(Py_TYPE(instance)->tp_dict, method_names[randint_method].attribute))
    return nullptr;
  if (instance_overrides_a_method(instance)) return nullptr;
  if (calls_are_observed()) return nullptr;
  return instance;
}

}  // namespace

void prepare_native_path(PyObject*) {
  PyObject* module = entry(PyModule_GetDict(frame.module()), random_name);
  if (module != nullptr && PyModule_CheckExact(module)) standard_code.prepare(PyModule_GetDict(module));
}

namespace {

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
  py::Owned state = py::call(entry(generator_type_dict, getstate_name), instance);
  PyObject* internal = state.get();
  if (!PyTuple_CheckExact(internal) || PyTuple_GET_SIZE(internal) != internal_size) return std::nullopt;

  std::uint32_t words[Mersenne::state_words];
  for (int i = 0; i < Mersenne::state_words; ++i) {
    PyObject* word = PyTuple_GET_ITEM(internal, i);
    // An unsigned long holds 32 bits at least: a word beyond them fails
    // the test below where it holds more (64 bits), and overflows it
    // where it holds no more (Windows). Read digit by digit, rather than
    // through the interpreter's generic conversion to unsigned long long,
    // which goes through a byte array.
    if (!PyLong_CheckExact(word)) return std::nullopt;
    // The error is asked for only where the conversion answers as it does
    // on one: asking costs a look-up of the thread's state.
    const unsigned long value = PyLong_AsUnsignedLong(word);
    if (value == ~0UL && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (value > 0xffffffffUL) return std::nullopt;
    words[i] = static_cast<std::uint32_t>(value);
  }
  PyObject* index = PyTuple_GET_ITEM(internal, Mersenne::state_words);
  const long position = PyLong_CheckExact(index) ? PyLong_AsLong(index) : -1;
  if (PyErr_Occurred()) PyErr_Clear();

  BorrowedGenerator generator;
  if (!generator.mersenne_.load(words, position)) return std::nullopt;
  generator.instance_ = py::Owned::owning(instance);
  generator.setstate_ = py::Owned::owning(entry(generator_type_dict, setstate_name));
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
