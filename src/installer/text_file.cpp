#include "text_file.hpp"

#include <cstdio>
#include <random>

#include "installer.hpp"
#include "shared/boundary.hpp"
#include "shared/closing.hpp"

namespace add_strategy {
namespace {

py::Name readlines{"readlines"};
py::Name writelines{"writelines"};
py::Name flush{"flush"};
py::Name fileno{"fileno"};
py::Name close{"close"};
py::Name fsync{"fsync"};
py::Name fsdecode{"fsdecode"};
py::Name realpath{"realpath"};
py::Name split{"split"};
py::Name join{"join"};
py::Name stat{"stat"};
py::Name st_mode{"st_mode"};
py::Name chmod{"chmod"};
py::Name replace{"replace"};

py::Owned open(PyObject* file_path, const char* mode) {
  return py::call(builtin(Builtin::open), file_path, py::text(mode));
}

// Removes what is left of a new file once writing it has failed; the error
// that made it fail stays the one reported.
void remove_after_failure(const py::Owned& os, const py::Owned& file_path) noexcept {
  py::PendingErrorGuard keep;
  py::Owned removed = py::Owned::consuming(PyObject_CallMethod(os.get(), "remove", "O", file_path.get()));
  if (!removed) PyErr_Clear();
}

// ".index.html.<random>.tmp": hidden beside the file it replaces, and not a
// name anybody else would choose. The name is joined by the interpreter's `+`,
// which refuses a name that is not text.
py::Owned temporary_name(const py::Owned& name) {
  std::random_device source;
  char suffix[23];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", static_cast<unsigned>(source()),
                static_cast<unsigned>(source()));
  return py::add(py::add(py::text("."), name), py::text(suffix));
}

void take_permission_bits(const py::Owned& os, const py::Owned& file_path, const py::Owned& from) {
  py::Owned mode = py::attr(py::call_method(os, stat, from), st_mode);
  py::Owned permission_bits = py::require(PyNumber_And(mode.get(), py::integer(07777).get()));
  py::call_method(os, chmod, file_path, permission_bits);
}

}  // namespace

py::Owned read_lines(PyObject* file_path) {
  py::Owned file = open(file_path, "r");
  return py::closing(file, [&] { return py::call_method(file, readlines); });
}

void rewrite(PyObject* file_path, PyObject* elements) {
  // Only a file that could be written in place is replaced, and refusing it
  // gives the same error as writing it in place would.
  py::call_method(open(file_path, "a"), close);

  py::Owned os = global(names::os);
  py::Owned os_path = py::attr(os, names::path);
  // Through a link, the file it points to is the one replaced.
  py::Owned target = py::call_method(os, fsdecode, py::call_method(os_path, realpath, file_path));
  auto [folder, name] = py::unpack_pair(py::call_method(os_path, split, target).get());
  py::Owned temporary = py::call_method(os_path, join, folder, temporary_name(name));

  py::Owned file = open(temporary.get(), "x");
  try {
    py::closing(file, [&] {
      // The bits go on before the content does: a private page is never
      // readable by others, not even for a moment.
      take_permission_bits(os, temporary, target);
      py::call_method(file, writelines, elements);
      py::call_method(file, flush);
      py::call_method(os, fsync, py::call_method(file, fileno));
      return py::none();
    });
    py::call_method(os, replace, temporary, target);
  } catch (...) {
    py::set_error_from_current_exception();
    remove_after_failure(os, temporary);
    py::throw_pending();
  }
}

}  // namespace add_strategy
