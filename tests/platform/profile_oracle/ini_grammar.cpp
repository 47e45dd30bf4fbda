#include "tests/platform/profile_oracle/ini_grammar.h"

#include <string_view>

#include "tests/platform/profile_oracle/code_page_936.h"

namespace profile_oracle {

uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string OtherCaseBytes(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

namespace {

char Byte(size_t value) { return static_cast<char>(static_cast<unsigned char>(value)); }

// The grammar's terminals, each a whole character (or several).
class Terminals {
 public:
  explicit Terminals(Rng& rng) : rng_(rng) {}

  // A GB2312 hanzi: both bytes 0xA1 or above, safe for any reader.
  std::string Gb2312() { return {Byte(0xb0 + rng_.Below(0x28)), Byte(0xa1 + rng_.Below(0x5e))}; }

  // A GBK character outside GB2312 whose second byte is below 0x80 (no
  // letter, no "]") or in 0x80-0xA0. Leads 0x81-0xA0 and 0xAA-0xFE.
  std::string GbkPlain() {
    static constexpr std::string_view kSeconds = "@[\\^_`{|}~";
    const char second =
        rng_.Percent(50) ? kSeconds[rng_.Below(kSeconds.size())] : Byte(0x80 + rng_.Below(0x21));
    return {Lead(), second};
  }

  // A GBK character whose second byte is an ASCII letter or "]".
  std::string GbkAmbiguous() {
    return {kAmbiguousLeads[rng_.Below(kAmbiguousLeads.size())],
            kAmbiguousSeconds[rng_.Below(kAmbiguousSeconds.size())]};
  }

  std::string Word() {
    static const std::vector<std::string> kWords = {
        "Name", "Date", "Size", "URL", "kelvane", "dll", "readme", "txt", "data", "rates",
        "a",    "B",    "x1",   "Qv",  "update",  "tmp", "ini",    "k",   "Sec",  "z"};
    return rng_.Pick(kWords);
  }

  // One piece of a name: mostly words, then characters of both sets.
  std::string NamePiece() {
    switch (rng_.Below(12)) {
      case 0:
      case 1:
        return Gb2312();
      case 2:
        return GbkPlain();
      case 3:
      case 4:
        return GbkAmbiguous();
      case 5:
        return rng_.Pick(std::vector<std::string>{".", "_", " ", "\t", "-", "#", "\"", "'"});
      default:
        return Word();
    }
  }

  std::string Name() {
    std::string name;
    const size_t pieces = 1 + rng_.Below(4);
    for (size_t i = 0; i < pieces; ++i) name += NamePiece();
    return name;
  }

  // Blanks as the profile rules count them; the control ones rarely.
  std::string Blanks() {
    std::string blanks;
    const size_t count = rng_.Percent(60) ? 0 : 1 + rng_.Below(3);
    for (size_t i = 0; i < count; ++i) {
      blanks += rng_.Percent(90) ? (rng_.Percent(60) ? ' ' : '\t')
                                 : rng_.Pick(std::vector<char>{'\v', '\f', '\x1a'});
    }
    return blanks;
  }

  std::string Date() {
    return std::to_string(1990 + rng_.Below(40)) + rng_.Pick(std::vector<std::string>{"-", "/"}) +
           std::to_string(1 + rng_.Below(12)) + "-" + std::to_string(1 + rng_.Below(28));
  }

  // Value text without surrounding blanks or quotes.
  std::string Text() {
    std::string text;
    const size_t pieces = rng_.Below(5);
    for (size_t i = 0; i < pieces; ++i) {
      switch (rng_.Below(10)) {
        case 0:
          text += Date();
          break;
        case 1:
          text += Gb2312() + Gb2312();
          break;
        case 2:
          text += GbkAmbiguous();
          break;
        case 3:
          text += GbkPlain();
          break;
        case 4:
          text += rng_.Pick(std::vector<std::string>{" ", "=", ";", "[", "]", "\t", "\"", "'"});
          break;
        case 5:
          text += "http://127.0.0.1/qv_new/" + Word();
          break;
        default:
          text += Word();
      }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    return text;
  }

  // A value as it may stand in a file: quoted in the ways the rules
  // distinguish, now and then longer than the reference reads.
  std::string Value() {
    if (rng_.Percent(2)) {
      std::string longer;
      const size_t target = 1500 + rng_.Below(3500);
      while (longer.size() < target) longer += rng_.Percent(70) ? Word() : Gb2312();
      return longer;
    }
    std::string text = Text();
    switch (rng_.Below(14)) {
      case 0:
        return "\"" + text + "\"";
      case 1:
        return "'" + text + "'";
      case 2:
        return "\"" + text + "'";
      case 3:
        return "\"" + text;
      case 4:
        return "\"\"" + text + "\"\"";
      case 5:
        return "\"";
      default:
        return text;
    }
  }

 private:
  char Lead() {
    return rng_.Percent(40) ? Byte(0x81 + rng_.Below(0x20)) : Byte(0xaa + rng_.Below(0x55));
  }

  Rng& rng_;
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed), t_(rng_) {
    static const std::vector<std::string> kStyles = {"\r\n", "\n", "\r", ""};
    line_end_ = rng_.Pick(kStyles);  // "": mixed, chosen per line
  }

  GeneratedFile Run() {
    if (rng_.Percent(3)) out_.bytes += "\xef\xbb\xbf";
    if (rng_.Percent(25)) {
      const size_t lines = 1 + rng_.Below(3);
      for (size_t i = 0; i < lines; ++i) BodyLine();
    }
    // Now and then a file whose section names pass 16,384 bytes.
    const size_t sections = rng_.Percent(1) ? 1800 + rng_.Below(800) : rng_.Below(10);
    for (size_t i = 0; i < sections; ++i) {
      Header();
      const size_t lines = sections > 100 ? rng_.Below(2) : rng_.Below(8);
      for (size_t j = 0; j < lines; ++j) BodyLine();
    }
    // No final line end: the last line end goes.
    if (rng_.Percent(20)) {
      while (!out_.bytes.empty() && (out_.bytes.back() == '\r' || out_.bytes.back() == '\n')) {
        out_.bytes.pop_back();
      }
    }
    return std::move(out_);
  }

 private:
  // Ends a line; a NUL now and then goes in at one of the line's character
  // boundaries.
  void EndLine(std::string line) {
    if (rng_.Percent(2) && !line.empty()) {
      std::vector<size_t> boundaries;
      for (size_t at = 0; at < line.size(); at += CharLength(line, at)) boundaries.push_back(at);
      line.insert(rng_.Pick(boundaries), 1, '\0');
    }
    out_.bytes += line;
    if (!line_end_.empty()) {
      out_.bytes += line_end_;
    } else {
      out_.bytes += rng_.Pick(std::vector<std::string>{"\r\n", "\n", "\r"});
    }
  }

  // A name of this file again in another case, or a new one.
  std::string SectionName() {
    if (!out_.sections.empty() && rng_.Percent(15)) {
      const std::string& earlier = rng_.Pick(out_.sections);
      return rng_.Percent(50) ? OtherCaseBytes(earlier) : OtherCaseLetters(earlier);
    }
    switch (rng_.Below(20)) {
      case 0:
        return "";
      case 1:
        return t_.Name() + "]" + t_.Name();  // the name runs to the last "]"
      default:
        return t_.Name();
    }
  }

  void Header() {
    std::string name = SectionName();
    out_.sections.push_back(name);
    keys_in_section_.clear();
    std::string line = t_.Blanks() + "[" + t_.Blanks() + name + t_.Blanks();
    switch (rng_.Below(25)) {
      case 0:
        break;  // no "]": no header at all
      case 1:
        line += "] " + t_.Word();
        break;
      default:
        line += "]";
    }
    EndLine(line + t_.Blanks());
  }

  std::string KeyName() {
    if (!keys_in_section_.empty() && rng_.Percent(15)) {
      const std::string& earlier = rng_.Pick(keys_in_section_);
      return rng_.Percent(50) ? OtherCaseBytes(earlier) : OtherCaseLetters(earlier);
    }
    return rng_.Percent(4) ? "" : t_.Name();
  }

  void BodyLine() {
    switch (rng_.Below(20)) {
      case 0: {
        const std::string name = ";" + t_.Name();
        out_.keys.push_back(name);
        EndLine(t_.Blanks() + name + (rng_.Percent(50) ? "=" + t_.Value() : ""));
        return;
      }
      case 1:
        EndLine(t_.Blanks());  // a blank line
        return;
      case 2: {
        const std::string name = "#" + t_.Word();
        out_.keys.push_back(name);
        EndLine(name + "=" + t_.Value());
        return;
      }
      case 3: {
        const std::string name = KeyName();
        out_.keys.push_back(name);
        keys_in_section_.push_back(name);
        EndLine(t_.Blanks() + name + t_.Blanks());  // no "="
        return;
      }
      default: {
        const std::string name = KeyName();
        out_.keys.push_back(name);
        keys_in_section_.push_back(name);
        EndLine(t_.Blanks() + name + t_.Blanks() + "=" + t_.Blanks() + t_.Value() + t_.Blanks());
      }
    }
  }

  Rng rng_;
  Terminals t_;
  std::string line_end_;
  GeneratedFile out_;
  std::vector<std::string> keys_in_section_;
};

// A name from the file as a request may spell it.
std::string Varied(const std::string& name, Rng& rng) {
  switch (rng.Below(6)) {
    case 0:
      return OtherCaseLetters(name);
    case 1:
      return OtherCaseBytes(name);
    case 2:
      return " " + name + "\t";
    default:
      return name;
  }
}

// Names the file does not hold (most likely).
std::string Absent(Rng& rng) {
  static const std::vector<std::string> kAbsent = {"absent", "Nothing here", "\xb2\xbb\xd4\xda"};
  return rng.Pick(kAbsent);
}

bool Writable(const std::string& name) {
  const size_t first = name.find_first_not_of(" \t\v\f\x1a");
  if (first == std::string::npos) return false;  // empty once trimmed
  if (name[first] == ';' || name[first] == '[') return false;
  return name.find_first_of(std::string("=\r\n\0", 4)) == std::string::npos;
}

}  // namespace

GeneratedFile GenerateIniFile(uint64_t seed) { return Generator(seed).Run(); }

std::vector<ReadRequest> ReadsFor(const GeneratedFile& file, Rng& rng, size_t count) {
  std::vector<ReadRequest> reads;
  std::vector<std::string> sections = file.sections;
  sections.push_back("");
  std::vector<std::string> keys = file.keys;
  keys.push_back("");
  for (size_t i = 0; i < count; ++i) {
    ReadRequest read;
    read.section = rng.Percent(90) ? Varied(rng.Pick(sections), rng) : Absent(rng);
    read.key = rng.Percent(85) ? Varied(rng.Pick(keys), rng) : Absent(rng);
    reads.push_back(std::move(read));
  }
  return reads;
}

std::vector<WriteRequest> WritesFor(const GeneratedFile& file, Rng& rng, size_t count) {
  std::vector<std::string> sections;
  for (const std::string& name : file.sections) {
    if (Writable(name)) sections.push_back(name);
  }
  std::vector<std::string> keys;
  for (const std::string& name : file.keys) {
    if (Writable(name)) keys.push_back(name);
  }
  Terminals t(rng);
  std::vector<WriteRequest> writes;
  for (size_t i = 0; i < count; ++i) {
    WriteRequest write;
    write.section = !sections.empty() && rng.Percent(80) ? Varied(rng.Pick(sections), rng) : "";
    write.key = !keys.empty() && rng.Percent(70) ? Varied(rng.Pick(keys), rng) : "";
    while (!Writable(write.section)) write.section = t.Name();
    while (!Writable(write.key)) write.key = t.Name();
    write.value = rng.Percent(50) ? t.Date() : t.Text();
    writes.push_back(std::move(write));
  }
  return writes;
}

}  // namespace profile_oracle
