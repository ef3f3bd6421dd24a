#include "temporary_files.hpp"

#include <cstdio>
#include <initializer_list>
#include <random>
#include <string_view>

#include "shared/boundary.hpp"

namespace add_strategy {
namespace {

constexpr std::string_view suffix_end = ".tmp";
constexpr std::size_t hex_digits = 16;

py::Name open_name{"open"};
py::Name fstat{"fstat"};
py::Name st_nlink{"st_nlink"};
py::Name st_mode{"st_mode"};
py::Name listdir{"listdir"};
py::Name remove_name{"remove"};
py::Name join{"join"};
py::Name path{"path"};
py::Name flock{"flock"};
py::Name O_RDONLY{"O_RDONLY"};
py::Name O_NONBLOCK{"O_NONBLOCK"};
py::Name O_NOFOLLOW{"O_NOFOLLOW"};
py::Name LOCK_EX{"LOCK_EX"};
py::Name LOCK_NB{"LOCK_NB"};
py::Name O_CLOEXEC{"O_CLOEXEC"};
py::Name realpath{"realpath"};
py::Name stat_name{"stat"};
py::Name st_dev{"st_dev"};
py::Name st_ino{"st_ino"};

// The `fcntl` module, or none where the platform has none.
py::Owned advisory_locks() {
  PyObject* module = PyImport_ImportModule("fcntl");
  if (module != nullptr) return py::Owned::consuming(module);
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) py::throw_pending();
  PyErr_Clear();
  return {};
}

// os.O_RDONLY with those of `extra` the platform has.
py::Owned flags_of(const py::Owned& os, std::initializer_list<py::Name*> extra) {
  py::Owned flags = py::attr(os, O_RDONLY);
  for (py::Name* name : extra) {
    PyObject* flag = PyObject_GetAttr(os.get(), name->get());
    if (flag == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::throw_pending();
      PyErr_Clear();
      continue;
    }
    flags = py::require(PyNumber_Or(flags.get(), py::Owned::consuming(flag).get()));
  }
  return flags;
}

// os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW, of those the platform has:
// opening never waits (a FIFO of that name) and never follows a link.
py::Owned reading_flags(const py::Owned& os) { return flags_of(os, {&O_NONBLOCK, &O_NOFOLLOW}); }

bool is_regular(const py::Owned& status) {
  py::Owned kind = py::require(PyNumber_And(py::attr(status, st_mode).get(), py::integer(0170000).get()));
  return py::eq(kind, py::integer(0100000));  // S_IFREG
}

#ifndef _WIN32
bool same_file(const py::Owned& one, const py::Owned& other) {
  return py::eq(py::attr(one, st_dev), py::attr(other, st_dev)) &&
         py::eq(py::attr(one, st_ino), py::attr(other, st_ino));
}
#endif

// Runs `step`; an OSError it raises only means the step could not be done.
template <class Step>
bool attempt(Step&& step) {
  try {
    step();
    return true;
  } catch (const py::PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
    PyErr_Clear();
    return false;
  }
}

// Whether `entry` is a temporary name of the page `name` ("." + name + "." +
// 16 lowercase hex digits + ".tmp").
bool is_temporary_of(PyObject* entry, std::string_view name) {
  if (!PyUnicode_Check(entry)) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(entry, &size);
  if (text == nullptr) {
    PyErr_Clear();  // a name that is no UTF-8 is none of ours
    return false;
  }
  const std::string_view candidate(text, static_cast<std::size_t>(size));
  if (candidate.size() != 1 + name.size() + 1 + hex_digits + suffix_end.size()) return false;
  if (candidate[0] != '.' || candidate.substr(1, name.size()) != name || candidate[1 + name.size()] != '.')
    return false;
  if (!candidate.ends_with(suffix_end)) return false;
  for (char digit : candidate.substr(2 + name.size(), hex_digits)) {
    if (!(('0' <= digit && digit <= '9') || ('a' <= digit && digit <= 'f'))) return false;
  }
  return true;
}

void close_descriptor(const py::Owned& os, const py::Owned& descriptor) noexcept {
  py::PendingErrorGuard keep;
  py::Owned closed = py::Owned::consuming(PyObject_CallMethod(os.get(), "close", "O", descriptor.get()));
  if (!closed) PyErr_Clear();
}

// A leftover file is removed only once its lock is ours: then no rewrite
// holds it, nor can one take it before the file is gone.
void remove_if_unclaimed(const py::Owned& os, const py::Owned& locks, const py::Owned& file_path) {
  if (!locks) {
    // Without locks: a file its rewrite still has open cannot be removed.
    attempt([&] { py::call_method(os, remove_name, file_path); });
    return;
  }
  py::Owned descriptor;
  if (!attempt([&] { descriptor = py::call_method(os, open_name, file_path, reading_flags(os)); })) return;
  try {
    py::Owned exclusive_now = py::require(PyNumber_Or(py::attr(locks, LOCK_EX).get(), py::attr(locks, LOCK_NB).get()));
    if (attempt([&] { py::call_method(locks, flock, descriptor, exclusive_now); })) {
      if (is_regular(py::call_method(os, fstat, descriptor)))
        attempt([&] { py::call_method(os, remove_name, file_path); });
    }
  } catch (...) {
    py::set_error_from_current_exception();
    close_descriptor(os, descriptor);
    py::throw_pending();
  }
  close_descriptor(os, descriptor);
}

}  // namespace

py::Owned temporary_name(const py::Owned& name) {
  std::random_device source;
  char suffix[23];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", static_cast<unsigned>(source()),
                static_cast<unsigned>(source()));
  return py::add(py::add(py::text("."), name), py::text(suffix));
}

TemporaryClaim::TemporaryClaim(const py::Owned& os, const py::Owned& temporary) : os_(os) {
  py::Owned locks = advisory_locks();
  if (!locks) return;
  descriptor_ = py::call_method(os, open_name, temporary, reading_flags(os));
  // Blocking: only a clean-up that found the file before it was locked holds
  // the lock, for a moment; it may have removed the file meanwhile.
  py::call_method(locks, flock, descriptor_, py::attr(locks, LOCK_EX));
  py::Owned links = py::attr(py::call_method(os, fstat, descriptor_), st_nlink);
  if (py::eq(links, py::integer(0))) {
    PyErr_SetObject(
        PyExc_FileNotFoundError,
        py::tuple(py::integer(2), py::text("Temporary file removed before it was claimed"), temporary).get());
    py::throw_pending();
  }
}

TemporaryClaim::~TemporaryClaim() { release(); }

void TemporaryClaim::release() noexcept {
  if (!descriptor_) return;
  close_descriptor(os_, descriptor_);
  descriptor_ = py::Owned();
}

#ifndef _WIN32  // Windows: page_lock_windows.cpp
PageLock::PageLock(PyObject* file_path) {
  py::Owned locks = advisory_locks();
  if (!locks) return;
  // The interpreter's own `os`: the namespace's is the page's to rebind, and
  // what it does to the page's own steps is theirs to report.
  os_ = py::require(PyImport_ImportModule("os"));
  py::Owned target;
  try {
    target = py::call_method(py::attr(os_, path), realpath, py::Owned::owning(file_path));
  } catch (const py::PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();  // a path the read cannot use either: it reports the fault
    return;
  }
  // Not following a link: `target` is none. Not waiting on a FIFO: a page
  // that is not a regular file is refused by the read, unlocked.
  const py::Owned flags = flags_of(os_, {&O_NONBLOCK, &O_NOFOLLOW, &O_CLOEXEC});
  const py::Owned exclusive = py::attr(locks, LOCK_EX);
  for (;;) {
    py::Owned descriptor;
    if (!attempt([&] { descriptor = py::call_method(os_, open_name, target, flags); })) return;
    try {
      py::Owned status = py::call_method(os_, fstat, descriptor);
      // Blocking, as long as another rewrite of the page is under way.
      if (!is_regular(status) || !attempt([&] { py::call_method(locks, flock, descriptor, exclusive); })) {
        close_descriptor(os_, descriptor);
        return;
      }
      py::Owned now;
      if (attempt([&] { now = py::call_method(os_, stat_name, target); }) && same_file(status, now)) {
        descriptor_ = std::move(descriptor);
        return;
      }
    } catch (...) {
      py::set_error_from_current_exception();
      close_descriptor(os_, descriptor);
      py::throw_pending();
    }
    // The rewrite that held the page replaced it: the lock to take is the
    // new file's.
    close_descriptor(os_, descriptor);
  }
}

PageLock::~PageLock() {
  if (descriptor_) close_descriptor(os_, descriptor_);
}
#endif

void remove_stale_temporaries(const py::Owned& os, const py::Owned& folder, const py::Owned& name,
                              const py::Owned& own) {
  if (!PyUnicode_Check(name.get())) return;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();  // a page name that is no UTF-8 has no temporary files to match
    return;
  }
  const std::string_view page(utf8, static_cast<std::size_t>(size));
  py::Owned locks = advisory_locks();
  py::Owned os_path = py::attr(os, path);
  py::Owned entries;
  if (!attempt([&] { entries = py::call_method(os, listdir, folder); })) return;
  py::Owned each = py::iterate(entries);
  while (py::Owned entry = py::next(each.get())) {
    if (!is_temporary_of(entry.get(), page)) continue;
    py::Owned file_path = py::call_method(os_path, join, folder, entry);
    if (py::eq(file_path, own)) continue;
    remove_if_unclaimed(os, locks, file_path);
  }
}

}  // namespace add_strategy
