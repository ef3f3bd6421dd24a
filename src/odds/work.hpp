// How a long solve keeps its caller in charge. The solver counts the small
// steps of its work and, every few thousand of them (well under a
// millisecond), hands the caller a checkpoint with the share of the work
// done; the caller may throw from it to stop the solve (a signal, a time
// limit). Memory is bounded the same way: before a container grows, the
// solver asks whether the whole would stay within the caller's limit and
// stops with `MemoryLimitExceeded` if not, so the limit is never passed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace trio_tempo::odds {

// 2 GiB unless the caller says otherwise.
inline constexpr std::size_t default_memory_limit = std::size_t{2048} << 20;

class MemoryLimitExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Work {
 public:
  using Checkpoint = std::function<void(double fraction_done)>;

  explicit Work(Checkpoint checkpoint = {}, std::size_t memory_limit = default_memory_limit)
      : checkpoint_(std::move(checkpoint)), memory_limit_(memory_limit) {}

  // `operations` small operations (a multiply-add, a lookup) done.
  void tick(std::uint64_t operations = 1) {
    pending_ += operations;
    if (pending_ < checkpoint_interval) return;
    pending_ = 0;
    if (checkpoint_) checkpoint_(done_);
  }

  // A checkpoint now, whatever was ticked since the last.
  void check() {
    pending_ = 0;
    if (checkpoint_) checkpoint_(done_);
  }

  // The share of the whole done, for a part that is `scale` of the whole
  // and starts at `offset`; never past the whole.
  void set_done(double fraction) noexcept { done_ = std::fmin(1.0, offset_ + scale_ * fraction); }
  void set_phase(double offset, double scale) noexcept {
    offset_ = offset;
    scale_ = scale;
    done_ = offset;
  }

  // Refuses `bytes` in all, for `what`, beyond the limit; `unit_bytes`
  // and `unit` say what one element costs, so that the message can tell
  // how many would fit.
  void need(double bytes, const char* what, double unit_bytes) const {
    if (bytes <= static_cast<double>(memory_limit_)) return;
    const double limit_mib = static_cast<double>(memory_limit_) / (1 << 20);
    const auto fit = static_cast<long long>(static_cast<double>(memory_limit_) / unit_bytes);
    throw MemoryLimitExceeded("these settings need more than the memory limit of " +
                              std::to_string(static_cast<long long>(limit_mib)) + " MiB: " + what + " passed the " +
                              std::to_string(fit) + " that fit in it (about " +
                              std::to_string(static_cast<long long>(unit_bytes)) +
                              " bytes each); raise the memory limit or use a larger base unit");
  }

  std::size_t memory_limit() const noexcept { return memory_limit_; }

 private:
  // About a tenth of a millisecond of work.
  static constexpr std::uint64_t checkpoint_interval = std::uint64_t{1} << 17;

  Checkpoint checkpoint_;
  std::size_t memory_limit_;
  std::uint64_t pending_ = 0;
  double done_ = 0;
  double offset_ = 0;
  double scale_ = 1;
};

}  // namespace trio_tempo::odds
