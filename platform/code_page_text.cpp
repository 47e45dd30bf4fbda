#include "platform/code_page_text.h"

#include <cstring>

namespace platform {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// 2^64 divided by the golden ratio, made odd: multiplying by it spreads the
// bits of a word over the whole product (Fibonacci hashing).
constexpr std::uint64_t kGoldenMultiplier = 0x9e3779b97f4a7c15ULL;

char SmallLetter(char c) {
  return static_cast<unsigned char>(c - 'A') < 26u ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Eight single-byte characters with their capitals made small at once.
std::uint64_t SmallLetters(std::uint64_t word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;    // high bit: byte >= 'A'
  const std::uint64_t beyond_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
  const std::uint64_t capitals = at_least_a & ~beyond_z & ~word & kHighBits;
  return word | (capitals >> 2);  // 0x20 turns a capital into its small letter
}

// A word of text's bytes (count of them; zeros after) with the single-byte
// capitals among them made small. in_character says whether the word's first
// byte is the second byte of a character begun before it, and is left saying
// the same of the byte after the word.
std::uint64_t Folded(std::uint64_t word, std::size_t count, bool& in_character,
                     CodePage code_page) {
  // Without a byte above 0x7F every byte is a character of its own.
  if (code_page == CodePage::kSingleByte || (!in_character && (word & kHighBits) == 0)) {
    return SmallLetters(word);
  }
  char bytes[8];
  std::memcpy(bytes, &word, 8);
  for (std::size_t i = 0; i < count; ++i) {
    if (in_character) {
      in_character = false;
    } else if (IsLeadByte(bytes[i], code_page)) {
      in_character = true;
    } else {
      bytes[i] = SmallLetter(bytes[i]);
    }
  }
  std::memcpy(&word, bytes, 8);
  return word;
}

std::uint64_t WordAt(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, 8);
  return word;
}

// Lets every bit of h reach the low bits that pick a hash slot (the 64-bit
// finaliser of MurmurHash3, whose constants were chosen by search for that).
std::uint64_t SpreadBits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::size_t LeadRangeRunBefore(std::string_view text, std::size_t at, CodePage code_page) {
  std::size_t run = 0;
  while (run < at && IsLeadByte(text[at - run - 1], code_page)) ++run;
  return run;
}

std::size_t FindLastCharacterOf(std::string_view text, std::string_view characters,
                                CodePage code_page) {
  const auto find_before = [&](std::size_t end) {
    // One character is looked for far more often than several ("]" in
    // every header line), and rfind finds it much faster.
    return characters.size() == 1 ? text.rfind(characters[0], end)
                                  : text.find_last_of(characters, end);
  };
  for (std::size_t at = find_before(std::string_view::npos); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : find_before(at - 1)) {
    if (!IsSecondByte(text, at, code_page)) return at;
  }
  return std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b, CodePage code_page) {
  if (a.size() != b.size()) return false;
  // Texts equal so far have their double-byte characters in the same places,
  // as folding leaves lead bytes alone; one flag serves both.
  bool in_character = false;
  std::size_t at = 0;
  for (; at + 8 <= a.size(); at += 8) {
    const std::uint64_t word_a = WordAt(a, at);
    const std::uint64_t word_b = WordAt(b, at);
    if (word_a == word_b && !in_character && (word_a & kHighBits) == 0) continue;
    bool in_b = in_character;
    if (Folded(word_a, 8, in_character, code_page) != Folded(word_b, 8, in_b, code_page)) {
      return false;
    }
  }
  for (; at < a.size(); ++at) {
    const char x = a[at];
    const char y = b[at];
    if (in_character) {
      in_character = false;
      if (x != y) return false;
    } else if (x == y) {
      in_character = IsLeadByte(x, code_page);
    } else if (SmallLetter(x) != SmallLetter(y)) {
      return false;
    }
  }
  return true;
}

std::uint64_t HashIgnoringCase(std::string_view text, std::uint64_t seed, CodePage code_page) {
  std::uint64_t h = seed ^ (text.size() * kGoldenMultiplier);
  bool in_character = false;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    h = (h ^ Folded(WordAt(text, at), 8, in_character, code_page)) * kGoldenMultiplier;
    h ^= h >> 29;
  }
  if (at < text.size()) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    h = (h ^ Folded(tail, text.size() - at, in_character, code_page)) * kGoldenMultiplier;
  }
  return SpreadBits(h);
}

}  // namespace platform
