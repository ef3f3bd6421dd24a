// The states of one cycle by (rung, deficit), emptied in constant time for
// the next cycle.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace trio_tempo::odds {

class StateTable {
 public:
  StateTable() : slots_(1024) {}

  void clear() {
    size_ = 0;
    if (++stamp_ == 0) {  // the stamps wrapped: forget every slot once
      for (Slot& slot : slots_) slot.stamp = 0;
      stamp_ = 1;
    }
  }

  // The state of (rung, deficit); `fresh` and true when it was not there.
  std::pair<std::int32_t, bool> find_or_insert(std::int32_t rung, std::int64_t deficit, std::int32_t fresh) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(rung, deficit) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.stamp != stamp_) {
        slot = Slot{deficit, rung, fresh, stamp_};
        ++size_;
        return {fresh, true};
      }
      if (slot.deficit == deficit && slot.rung == rung) return {slot.state, false};
    }
  }

 private:
  struct Slot {
    std::int64_t deficit = 0;
    std::int32_t rung = 0;
    std::int32_t state = 0;
    std::uint32_t stamp = 0;
  };

  static std::size_t hash(std::int32_t rung, std::int64_t deficit) {
    std::uint64_t h = static_cast<std::uint64_t>(deficit) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(rung)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.stamp != stamp_) continue;
      std::size_t i = hash(slot.rung, slot.deficit) & mask;
      while (slots_[i].stamp == stamp_) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::uint32_t stamp_ = 1;
  std::size_t size_ = 0;
};

}  // namespace trio_tempo::odds
