/*
 * Hands the tasks of a job to a calling thread and its helpers through one atomic word that holds
 * the job's number and its next index. `run` publishes a job under the mutex, then takes tasks
 * itself through the same `take` as the helpers in `serve`. It leaves only when the finished count
 * reaches the number taken, because the helpers work through a pointer to the caller's task.
 */
#include "threads.hpp"

#include <chrono>

namespace trio_tempo::odds {

namespace {

// Job 3 at index 5 becomes 3 * 2^32 + 5, so one compare-exchange checks the job and moves the
// index together.
constexpr std::uint64_t tagged(std::uint32_t job, std::size_t index) {
  return (std::uint64_t{job} << 32) | static_cast<std::uint32_t>(index);
}

}  // namespace

unsigned all_cores() noexcept {
  // The standard lets this return 0 when the count is unknown.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

Team::Team(unsigned threads) {
  workers_.reserve(threads > 1 ? threads - 1 : 0);
  try {
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { serve(); });
  } catch (...) {
    // No more threads to be had: the team stays as large as it got.
  }
}

Team::~Team() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    published_closing_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool Team::claim(std::uint32_t job, std::size_t count, std::size_t& index) noexcept {
  std::uint64_t next = next_.load(std::memory_order_acquire);
  for (;;) {
    if (next >> 32 != job || (next & 0xFFFFFFFFu) >= count) return false;
    // Adding one cannot carry into the job number: the index is below `count`, which `run` keeps
    // to 32 bits.
    if (next_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
      index = next & 0xFFFFFFFFu;
      return true;
    }
  }
}

std::size_t Team::close_job(std::uint32_t job, std::size_t count) noexcept {
  std::uint64_t next = next_.load(std::memory_order_acquire);
  while (!next_.compare_exchange_weak(next, tagged(job, count), std::memory_order_acq_rel)) {
  }
  return std::min<std::size_t>(next & 0xFFFFFFFFu, count);
}

void Team::take(std::uint32_t job, const Task& task, std::size_t count, const Between* between) {
  std::size_t index;
  while (claim(job, count, index)) {
    try {
      task(index);
    } catch (...) {
      // A task that throws still counts as finished, since `run` waits for the tasks taken, not
      // for those that succeeded.
      finished_tasks_.fetch_add(1, std::memory_order_acq_rel);
      throw;
    }
    if (finished_tasks_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      // Taking the mutex keeps this notification from falling between the test in `run` and its
      // wait.
      const std::lock_guard lock(mutex_);
      finished_.notify_one();
    }
    if (between) (*between)();
  }
}

void Team::serve() {
  using Clock = std::chrono::steady_clock;
  std::uint32_t seen = 0;
  std::unique_lock lock(mutex_, std::defer_lock);
  for (;;) {
    const auto until = Clock::now() + std::chrono::microseconds(500);
    while (published_job_.load(std::memory_order_acquire) == seen &&
           !published_closing_.load(std::memory_order_acquire) && Clock::now() < until)
      std::this_thread::yield();
    lock.lock();
    // The published copies were read without the lock, so the job is tested again before sleeping;
    // `sleeping_` lets `run` skip the wake-up when nobody waits.
    if (!closing_ && job_ == seen) {
      ++sleeping_;
      wake_.wait(lock, [&] { return closing_ || job_ != seen; });
      --sleeping_;
    }
    if (closing_) return;
    seen = job_;
    const Task* task = task_;
    const std::size_t count = count_;
    lock.unlock();
    if (task == nullptr) continue;  // woken after the job was over
    try {
      take(seen, *task, count, nullptr);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      close_job(seen, count);
      lock.lock();
      if (job_ == seen && !failure_) failure_ = failure;
      finished_.notify_one();
      lock.unlock();
    }
  }
}

void Team::run(std::size_t count, const Task& task, const Between& between) {
  if (count == 0) return;
  if (workers_.empty() || count == 1 || count > 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < count; ++i) {
      task(i);
      between();
    }
    return;
  }
  std::uint32_t job;
  bool sleeping;
  {
    const std::lock_guard lock(mutex_);
    job = ++job_;
    task_ = &task;
    count_ = count;
    failure_ = nullptr;
    finished_tasks_.store(0, std::memory_order_relaxed);
    // The release store comes after the finished count is reset, so a thread that claims from this
    // job cannot add to the old count.
    next_.store(tagged(job, 0), std::memory_order_release);
    published_job_.store(job, std::memory_order_release);
    sleeping = sleeping_ > 0;
  }
  if (sleeping) wake_.notify_all();
  std::exception_ptr failure;
  try {
    take(job, task, count, &between);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every task handed out must be over before the job's state goes.
  std::size_t taken = count;
  bool closed = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if ((failure || failure_) && !closed) {
      taken = close_job(job, count);
      closed = true;
    }
    if (finished_tasks_.load(std::memory_order_acquire) >= taken) break;
    finished_.wait_for(lock, std::chrono::milliseconds(1));
    if (failure || finished_tasks_.load(std::memory_order_acquire) >= taken) continue;
    // `between` runs unlocked, so helpers can meanwhile take the mutex to report their last task.
    lock.unlock();
    try {
      between();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
  }
  if (!failure) failure = failure_;
  failure_ = nullptr;
  // A helper that wakes late finds null here instead of a pointer to a task whose caller has gone
  // on.
  task_ = nullptr;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace trio_tempo::odds
