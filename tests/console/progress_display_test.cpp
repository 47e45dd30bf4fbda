// The command line's output in-process: the bars' rate, their drawing in
// place, plain lines where there is no terminal, and the line of a row whose
// body went on after a break.

#include "console/progress_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "console/terminal_window.h"
#include "platform/http_client.h"
#include "platform/terminal.h"
#include "tests/support/binary_body.h"
#include "tests/support/range_server.h"
#include "tests/support/temp_dir.h"

namespace {

using console::ProgressDisplay;
using std::chrono::milliseconds;

// A file that the display writes to and the test reads back.
class Capture {
 public:
  Capture() : path_(dir_.File("output")), file_(std::fopen(path_.c_str(), "wb")) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  platform::TerminalOutput output() const {
    return platform::TerminalOutput::OfDescriptor(fileno(file_));
  }
  std::string Text() const { return testing_support::ReadFileBytes(path_); }

 private:
  testing_support::TempDir dir_;
  std::string path_;
  std::FILE* file_;
};

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  ProgressDisplay::Clock Function() {
    return [this] { return now; };
  }
};

constexpr char kPassLabel[] = "总体下载进度：";

TEST(ProgressDisplayTest, BarsAreDrawnAtMostTenTimesASecondAndEndInTheirLastState) {
  Capture out;
  ManualClock clock;
  ProgressDisplay display(out.output(), out.output(), true, clock.Function());

  // A transfer reporting every millisecond for nearly two seconds.
  display.SetPassBar(0, 1);
  for (int ms = 0; ms < 1950; ++ms) {
    display.SetFileBar(ms, 2000);
    display.Refresh();
    clock.now += milliseconds(1);
  }
  const std::string text = out.Text();
  EXPECT_GE(Count(text, kPassLabel), 19u) << "drawn all along";
  EXPECT_LE(Count(text, kPassLabel), 21u) << "but no more often than every 100 ms";

  // A change within the interval (50 ms after the last drawing) waits for
  // it, then shows.
  display.SetFileBar(2000, 2000);
  display.Refresh();
  EXPECT_EQ(out.Text().find("100%"), std::string::npos);
  clock.now += milliseconds(50);
  display.Refresh();
  EXPECT_NE(out.Text().find("100%"), std::string::npos);
}

TEST(ProgressDisplayTest, ALineTakesTheBarsPlaceAndTheBarsComeBackBelowIt) {
  Capture out;
  ManualClock clock;
  ProgressDisplay display(out.output(), out.output(), true, clock.Function());
  display.SetPassBar(1, 4);
  display.Refresh();
  clock.now += milliseconds(150);
  display.Line("完成\ta.txt");
  display.Finish();

  const std::string back = "\r\x1b[1A\x1b[J";
  const std::string text = out.Text();
  const std::string bars = text.substr(0, text.find(back));
  EXPECT_EQ(bars.find('\n'), bars.rfind('\n')) << "two bar lines, the cursor left on the second";
  EXPECT_NE(bars.find("总体下载进度： [##########..............................] 1/4"),
            std::string::npos)
      << bars;
  // Taken back, the line written where they were, drawn again, taken back.
  EXPECT_EQ(text.substr(bars.size()), back + "完成\ta.txt\n" + bars + back);
}

TEST(ProgressDisplayTest, WithoutATerminalOnlyLinesAreWritten) {
  Capture out;
  Capture errors;
  ProgressDisplay display(out.output(), errors.output(), false);
  display.SetFileBar(5, 10);
  display.SetPassBar(1, 2);
  display.Refresh();
  display.Line("下载中\ta.txt");
  display.ErrorLine("HTTP 404");
  display.Refresh();
  display.Finish();
  EXPECT_EQ(out.Text(), "下载中\ta.txt\n");
  EXPECT_EQ(errors.Text(), "HTTP 404\n");
}

TEST(ProgressDisplayTest, ABarWithoutLengthMovesAtEachDrawing) {
  Capture out;
  ManualClock clock;
  ProgressDisplay display(out.output(), out.output(), true, clock.Function());
  display.SetFileBar(0, ProgressDisplay::kUnknownMaximum);
  for (int drawing = 0; drawing < 3; ++drawing) {
    display.Refresh();  // nothing changed but the block's place
    clock.now += milliseconds(100);
  }
  const std::string text = out.Text();
  EXPECT_NE(text.find("[###....."), std::string::npos) << text;
  EXPECT_NE(text.find("[.###...."), std::string::npos) << text;
  EXPECT_NE(text.find("[..###..."), std::string::npos) << text;
}

}  // namespace

// A body whose connection broke goes on over a new request: the row's line
// says where, and its status stays "下载中", as the window's does.
TEST(ProgressDisplayTest, ARowWhoseBodyWentOnSaysWhereOnItsLine) {
  const std::string body = testing_support::BinaryBody(200'000);
  testing_support::RangeServer server(body, {{120'000}});
  Capture out;
  Capture errors;
  ProgressDisplay display(out.output(), errors.output(), false);
  console::TerminalWindow window(console::TerminalWindow::Mode::kApply, display);
  platform::HttpTimeouts timeouts;
  timeouts.resume_backoff = milliseconds(5);
  platform::HttpClient http(timeouts);
  http.SetResumedHandler(window.ResumedHandler());
  update::UpdateRow row;
  row.checked = true;
  row.caption = "big.bin";
  row.texts = {"200 KB", "2024/01/01", server.Url("/big"), "未下载"};
  window.AppendRow(row);
  window.SetRowText(0, update::UpdateRow::kStatus, "下载中");
  std::string received;
  platform::HttpResume resume;
  resume.restart = [&received] { received.clear(); };
  const auto transfer = http.Start(
      server.Url("/big"), {}, [&received](std::string_view piece) { received += piece; }, resume);
  http.Finish(*transfer);
  EXPECT_EQ(received, body);
  EXPECT_EQ(out.Text(), "下载中\tbig.bin\n下载中\tbig.bin\tresumed at 120000\n");
}
