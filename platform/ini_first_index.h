#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace platform::ini {

// The positions an index holds: places in a file's bytes or numbers of its
// lines. Four bytes each keep a file's parsed form within a few times its
// size however short its lines are; a file of 4 GiB or more is not indexed.
using Position = std::uint32_t;
inline constexpr Position kNoPosition = std::numeric_limits<Position>::max();
inline constexpr std::size_t kMostIndexedBytes = kNoPosition - 1;

// An open-addressing hash index of positions, keeping the first of equal
// entries. It holds positions only; the caller tells how to hash the entry at
// a position and how to compare it with a name, so that a file of many equal
// names (as a record of "[]" lines) costs one slot, and a slot four bytes.
class FirstIndex {
 public:
  void Clear() {
    slots_.clear();
    used_ = 0;
  }

  // Makes room for `entries` without growing; only on an empty index.
  void Reserve(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity * 2 < entries * 3) capacity *= 2;
    slots_.assign(capacity, kNoPosition);
  }

  // Replaces every position by moved(position): for a file whose bytes
  // moved while its names stayed, so that every entry keeps its slot.
  template <typename Moved>
  void Remap(Moved moved) {
    for (Position& position : slots_) {
      if (position != kNoPosition) position = moved(position);
    }
  }

  // The first position added with this hash that `same` accepts, or
  // kNoPosition.
  template <typename Same>
  Position Find(std::uint64_t hash, Same same) const {
    if (slots_.empty()) return kNoPosition;
    for (std::size_t at = SlotOf(hash);; at = (at + 1) & Mask()) {
      const Position position = slots_[at];
      if (position == kNoPosition) return kNoPosition;
      if (same(position)) return position;
    }
  }

  // Adds position unless an equal entry is there already. hash_of gives the
  // hash of a position already added, for moving it when the index grows.
  template <typename Same, typename HashOf>
  void AddFirst(std::uint64_t hash, Position position, Same same, HashOf hash_of) {
    if (Find(hash, same) != kNoPosition) return;
    // At most two thirds full, so that probe runs stay short.
    if ((used_ + 1) * 3 > slots_.size() * 2) Grow(hash_of);
    Place(hash, position);
    ++used_;
  }

 private:
  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t SlotOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & Mask(); }

  void Place(std::uint64_t hash, Position position) {
    std::size_t at = SlotOf(hash);
    while (slots_[at] != kNoPosition) at = (at + 1) & Mask();
    slots_[at] = position;
  }

  // Doubles the slots (a power of two, so that a hash picks its slot by
  // masking) and places the entries again.
  template <typename HashOf>
  void Grow(HashOf hash_of) {
    std::vector<Position> old(slots_.empty() ? 16 : slots_.size() * 2, kNoPosition);
    old.swap(slots_);
    for (const Position position : old) {
      if (position != kNoPosition) Place(hash_of(position), position);
    }
  }

  std::vector<Position> slots_;
  std::size_t used_ = 0;
};

}  // namespace platform::ini
