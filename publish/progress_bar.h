#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace publish {

// A one-line bar for a step over many bytes ("hashing", "placing"), drawn
// over itself with a carriage return on `terminal`; without one (output into
// a file or a pipe) nothing is drawn. Workers add to done() from any thread;
// Draw() runs on one thread.
class ProgressBar {
 public:
  ProgressBar(std::ostream* terminal, std::string label, std::uint64_t total_bytes);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  std::atomic<std::uint64_t>& done() { return done_; }
  void Draw();
  // Clears the line, so that the next text starts on a clean one.
  void Finish();

 private:
  std::ostream* terminal_;
  std::string label_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  bool drawn_ = false;
};

}  // namespace publish
