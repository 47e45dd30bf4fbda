#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace profile_oracle {

// A small deterministic random source (SplitMix64), the same on every
// platform and library, so that a seed names the same files everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number in [0, bound).
  size_t Below(size_t bound) { return static_cast<size_t>(Next() % bound); }
  // True with the given chance in percent.
  bool Percent(unsigned chance) { return Below(100) < chance; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  uint64_t state_;
};

// One generated profile file, with the names its lines spell, from which the
// requests about it are drawn.
struct GeneratedFile {
  std::string bytes;
  std::vector<std::string> sections;  // the text between the brackets of each header
  std::vector<std::string> keys;      // the name part of each line that is no header
};

// A file from the grammar below, the same for the same seed. It leans on what
// the profile rules decide: blanks (spaces, tabs and the rarer control
// blanks) around names and values, quotes, comment lines, "#" lines, lines
// without "=", names repeated in another case, headers with text after the
// "]" or without one, empty names, CR, LF and CR LF line ends alone and
// mixed, a missing final line end, long lines, GB2312 and GBK characters
// (GBK ones whose second byte is an ASCII letter or "]" among them), a few
// NUL bytes, a UTF-8 byte-order mark, text before the first header, and now
// and then so many sections that their names pass 16,384 bytes.
GeneratedFile GenerateIniFile(uint64_t seed);

struct ReadRequest {
  std::string section;
  std::string key;
};

struct WriteRequest {
  std::string section;
  std::string key;
  std::string value;
};

// Reads about the file: names it holds, in their case and in others, with
// blanks around them, and names it does not hold.
std::vector<ReadRequest> ReadsFor(const GeneratedFile& file, Rng& rng, size_t count);

// Writes to the file: replacing a value, adding a key to a section, adding a
// section. Names are never empty (the reference crashes on those), and
// values hold no NUL, line end or surrounding blanks, as the program's dates
// do not.
std::vector<WriteRequest> WritesFor(const GeneratedFile& file, Rng& rng, size_t count);

// The text with every byte that is an ASCII letter in the other case, also
// the second bytes of double-byte characters: for such a character this
// makes another character, so the result is another name that a
// byte-by-byte reader takes for the same one.
std::string OtherCaseBytes(std::string text);

}  // namespace profile_oracle
