// Work shared out over threads. A team is the calling thread and a few
// threads of its own; a job is a count of tasks, which the threads take one
// after another from a shared counter until none is left. Which thread runs
// a task, and when, varies from run to run, so a job's tasks must not depend
// on one another: each writes what is its own only, and whatever sums their
// results does so afterwards in the order of the tasks.
//
// Between jobs a thread of the team looks for the next one for a fraction
// of a millisecond, giving its core away meanwhile, before it sleeps: a
// wake-up costs more than the gap between two spins of a profile.
//
// Only the calling thread may act for the interpreter: it alone calls
// `between` (after each task it runs, and about every millisecond while it
// waits for the others), where a signal, a time limit or the caller's
// progress callback may throw. Then, or when a task throws, the tasks not
// yet taken are dropped, the threads finish the ones they hold, and the
// first exception goes on from `run` on the calling thread. The team's
// threads take no lock of the interpreter's and call nothing of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trio_tempo::odds {

// The threads a team may use when the caller names none: every core.
unsigned all_cores() noexcept;

class Team {
 public:
  using Task = std::function<void(std::size_t)>;
  using Between = std::function<void()>;

  // `threads` in all, the calling thread included (at least 1); the others
  // are started here and wait for jobs.
  explicit Team(unsigned threads);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  unsigned size() const noexcept { return static_cast<unsigned>(workers_.size()) + 1; }

  // Runs `task(i)` for every i in [0, count) over the team and returns once
  // every task has run; throws as described above.
  void run(std::size_t count, const Task& task, const Between& between);

 private:
  void serve();
  // Takes the next task of the job `job`, if that job still has one.
  bool claim(std::uint32_t job, std::size_t count, std::size_t& index) noexcept;
  // Runs tasks of the job until none is left or the job is stopped.
  void take(std::uint32_t job, const Task& task, std::size_t count, const Between* between);
  // Ends the handing out of tasks; returns how many were taken.
  std::size_t close_job(std::uint32_t job, std::size_t count) noexcept;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  // Under `mutex_`: the job handed out last, what it is, and the first
  // failure of its tasks.
  std::uint32_t job_ = 0;
  bool closing_ = false;
  unsigned sleeping_ = 0;  // threads waiting for a job on `wake_`
  const Task* task_ = nullptr;
  std::size_t count_ = 0;
  std::exception_ptr failure_;
  // Shared without the lock: the job's number (high half) and the next of
  // its tasks to take (low half), so that a thread that wakes late for a
  // job that is over takes nothing of the next; and the tasks finished.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::size_t> finished_tasks_{0};
  // `job_` and `closing_` as last published, for the threads that look
  // for the next job a while before they go to sleep.
  std::atomic<std::uint32_t> published_job_{0};
  std::atomic<bool> published_closing_{false};
};

}  // namespace trio_tempo::odds
