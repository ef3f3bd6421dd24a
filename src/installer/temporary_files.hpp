// The temporary files of the safe rewrite: named after the page they
// replace, claimed by their rewrite while it is under way, and removed by a
// later rewrite of the same page when the rewrite that made them was killed.
//
// How a rewrite under way is known: it holds an exclusive advisory lock
// (flock) on its temporary file from just after creating it until the page
// has been replaced, and the kernel drops the locks of a process however it
// ends. A temporary file of the page whose lock can be taken is therefore
// left over by a rewrite that runs no more. Where there are no such locks
// (Windows), a file that another process holds open cannot be removed,
// which keeps a temporary file while its rewrite writes it; and the sweep
// runs under the page's hold (PageLock, by LockFileEx there), which the
// rewrite holds from before it creates its file until it has replaced the
// page.
#pragma once

#include "shared/py.hpp"

namespace add_strategy {

// ".index.html.<16 hex digits>.tmp": hidden beside the page, and not a name
// anybody else would choose. Joined by the interpreter's `+`, which refuses a
// name that is not text.
py::Owned temporary_name(const py::Owned& name);

// The claim of a rewrite on its temporary file, held until it is released
// or destroyed.
class TemporaryClaim {
 public:
  TemporaryClaim(const py::Owned& os, const py::Owned& temporary);
  ~TemporaryClaim();
  TemporaryClaim(const TemporaryClaim&) = delete;
  TemporaryClaim& operator=(const TemporaryClaim&) = delete;

  void release() noexcept;

 private:
  py::Owned os_;
  py::Owned descriptor_;  // the locked descriptor, or none without locks
};

// A rewrite's hold on its page, from before the page is read until it has
// been replaced: an exclusive advisory lock on the page file itself, taken
// again on the new file when the one locked was replaced meanwhile. So two
// rewrites of one page, in one process or in two, never interleave: neither
// writes a page patched from a version the other has replaced, and the sweep
// of left-over temporary files, made only under this hold, never meets the
// unclaimed temporary file of a rewrite under way. On Windows the hold is a
// LockFileEx lock of its own kind (page_lock_windows.cpp). Where there are
// no locks, or the page cannot be opened (the read then says why), nothing
// is held.
class PageLock {
 public:
  explicit PageLock(PyObject* file_path);
  ~PageLock();
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;

 private:
  py::Owned os_;
  py::Owned descriptor_;  // the locked descriptor (with flock)
#ifdef _WIN32
  void* handle_ = nullptr;  // the locked handle (page_lock_windows.cpp)
#endif
};

// Removes the temporary files of the page `name` in `folder` that no rewrite
// claims, `own` excepted. What cannot be opened, locked or removed stays.
void remove_stale_temporaries(const py::Owned& os, const py::Owned& folder, const py::Owned& name,
                              const py::Owned& own);

}  // namespace add_strategy
