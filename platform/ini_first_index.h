#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::ini {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// An open-addressing hash index of positions in a vector, keeping the first
// of equal entries. The caller supplies each entry's hash and how to compare.
class FirstIndex {
 public:
  void Reset(std::size_t entries) {
    if (entries == 0) {
      slots_.clear();
      return;
    }
    // At most two thirds full, so that probe runs stay short; a power of two,
    // so that a hash picks its slot by masking.
    std::size_t capacity = 16;
    while (capacity < entries + entries / 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
  }

  // The first position added with this hash that `same` accepts, or kNone.
  template <typename Same>
  std::size_t Find(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return kNone;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.position == kNone) return kNone;
      if (slot.hash == hash && same(slot.position)) return slot.position;
    }
  }

  // Adds position unless an equal entry is there already.
  template <typename Same>
  void AddFirst(std::uint64_t hash, std::size_t position, Same same) {
    for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.position == kNone) {
        slot = {hash, position};
        return;
      }
      if (slot.hash == hash && same(slot.position)) return;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position = kNone;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace platform::ini
