// The interpreter's Mersenne Twister (the generator behind `random`), mirrored
// word for word so that a run played here consumes exactly the numbers the
// interpreter would have drawn and leaves the generator in the same state.
//
// State exchange follows the generator type's own `getstate()`, the middle
// tuple of `random.getstate()`'s (3, (w0, ..., w623, index), gauss_next):
// `load` takes the 624 words and the index, `store` gives them back for the
// type's `setstate`. `gauss_next` is not part of the twister; the run leaves
// it alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trio_tempo {

class Mersenne {
 public:
  static constexpr int state_words = 624;

  Mersenne() = default;

  // The index runs from 0 to 624; 624 means the next draw twists first,
  // which is also what a freshly seeded interpreter generator holds.
  // Returns false (and changes nothing) for an index the interpreter's
  // setstate would refuse.
  bool load(const std::uint32_t* words, long index) noexcept {
    if (index < 0 || index > state_words) return false;
    for (int i = 0; i < state_words; ++i) mt_[i] = words[i];
    index_ = static_cast<int>(index);
    temper_all();
    drop_draws();
    return true;
  }

  void store(std::uint32_t* words, long& index) const noexcept {
    for (int i = 0; i < state_words; ++i) words[i] = mt_[i];
    index = index_;
  }

  int index() const noexcept { return index_; }

  // genrand_uint32 of the interpreter.
  std::uint32_t next_u32() noexcept {
    drop_draws();
    if (index_ >= state_words) {
      twist();
      index_ = 0;
    }
    return tempered_[index_++];
  }

  // getrandbits(k) for 1 <= k <= 32: the top k bits of one 32-bit draw.
  std::uint32_t getrandbits(int k) noexcept { return next_u32() >> (32 - k); }

  // random.randint(0, 36): randrange(0, 37) -> _randbelow_with_getrandbits(37),
  // which draws getrandbits(37 .bit_length() == 6) until the value is below 37.
  //
  // The accepted draws of the rest of a block are sifted out in one
  // branch-free pass, so a draw costs no unpredictable branch; the index
  // follows the word each draw came from, as the interpreter's would.
  int randint_0_36() noexcept {
    if (next_draw_ == draw_count_) sift_draws();
    index_ = draw_source_[next_draw_] + 1;
    return draw_value_[next_draw_++];
  }

 private:
  static constexpr int n_ = state_words;
  static constexpr int m_ = 397;
  static constexpr std::uint32_t matrix_a = 0x9908b0dfu;
  static constexpr std::uint32_t upper_mask = 0x80000000u;
  static constexpr std::uint32_t lower_mask = 0x7fffffffu;

  static std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) noexcept {
    const std::uint32_t y = (upper & upper_mask) | (lower & lower_mask);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix_a);
  }

  // The whole-block twist of genrand_uint32, split into three loops without
  // wrap-around indexing so the compiler can vectorise them.
  void twist() noexcept {
    int kk = 0;
    for (; kk < n_ - m_; ++kk) mt_[kk] = mix(mt_[kk], mt_[kk + 1], mt_[kk + m_]);
    for (; kk < n_ - 1; ++kk) mt_[kk] = mix(mt_[kk], mt_[kk + 1], mt_[kk + (m_ - n_)]);
    mt_[n_ - 1] = mix(mt_[n_ - 1], mt_[0], mt_[m_ - 1]);
    temper_all();
  }

  // Tempering of every word of the current block at once (after each twist
  // and each load); the raw words in mt_ stay as they are, since they are
  // the state the interpreter keeps.
  void temper_all() noexcept {
    for (int i = 0; i < n_; ++i) {
      std::uint32_t y = mt_[i];
      y ^= (y >> 11);
      y ^= (y << 7) & 0x9d2c5680u;
      y ^= (y << 15) & 0xefc60000u;
      y ^= (y >> 18);
      tempered_[i] = y;
    }
  }

  // The rest of the block (twisting first when it is used up) sifted into
  // draws below 37; a block whose rest holds none is passed over whole.
  void sift_draws() noexcept {
    for (;;) {
      if (index_ >= state_words) {
        twist();
        index_ = 0;
      }
      int count = 0;
      for (int i = index_; i < state_words; ++i) {
        const std::uint32_t value = tempered_[i] >> 26;
        draw_value_[count] = static_cast<std::uint8_t>(value);
        draw_source_[count] = static_cast<std::uint16_t>(i);
        count += value < 37 ? 1 : 0;
      }
      next_draw_ = 0;
      draw_count_ = count;
      if (count > 0) return;
      index_ = state_words;
    }
  }

  void drop_draws() noexcept { next_draw_ = draw_count_ = 0; }

  std::array<std::uint32_t, state_words> mt_{};
  std::array<std::uint32_t, state_words> tempered_{};
  int index_ = state_words;
  std::array<std::uint8_t, state_words> draw_value_{};
  std::array<std::uint16_t, state_words> draw_source_{};
  int next_draw_ = 0;
  int draw_count_ = 0;
};

}  // namespace trio_tempo
