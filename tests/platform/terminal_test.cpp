// The command line's outputs: what reaches a file, a pipe whose reader has
// gone, and a real terminal (a pseudo-terminal; a Windows console).

#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <pty.h>
#include <unistd.h>

#include "platform/scoped_fd.h"
#endif

namespace {

using platform::TerminalOutput;

void CloseDescriptor(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

// A file and a pipe take the UTF-8 bytes as they are, the control sequence
// that takes a line back included; neither is a terminal.
TEST(TerminalOutput, AFileTakesTheBytesAsTheyAre) {
  testing_support::TempDir dir;
  const std::string path = dir.File("out");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const TerminalOutput output = TerminalOutput::OfDescriptor(fileno(file));
  EXPECT_FALSE(output.IsTerminal());
  EXPECT_EQ(output.Columns(), 0);
  const std::string text = "完成\ta.txt\n" + std::string(100000, 'x') + "\n";
  EXPECT_TRUE(output.Write(text));
  EXPECT_TRUE(output.TakeBackLine());
  std::fclose(file);
  EXPECT_EQ(testing_support::ReadFileBytes(path), text + "\r\x1b[1A\x1b[J");
}

// Writing to a pipe nobody reads any more fails, and the program lives on to
// say so.
TEST(TerminalOutput, APipeWithoutReaderFailsTheWriteAndTheProgramGoesOn) {
  platform::KeepRunningWhenReadersLeave();
  int fds[2] = {-1, -1};
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(pipe(fds), 0);
#endif
  CloseDescriptor(fds[0]);
  const TerminalOutput output = TerminalOutput::OfDescriptor(fds[1]);
  EXPECT_FALSE(output.IsTerminal());
  EXPECT_FALSE(output.Write("lost\n"));
  EXPECT_FALSE(output.Write(std::string(100000, 'x')));
  CloseDescriptor(fds[1]);
}

// Names reach the terminal as UTF-8: on Windows a name in code page 936 (the
// zh-CN locale the tests run in) is read in it; UTF-8 and bytes that are no
// text stay as they are.
TEST(TerminalOutput, TextFromTheSystemBecomesUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string windows;  // the UTF-8 on Windows; on POSIX the bytes stay
  };
  const Case cases[] = {
      {"ASCII", "a.txt", "a.txt"},
      {"UTF-8", "数据.txt", "数据.txt"},
      {"code page 936", "\xca\xfd\xbe\xdd.txt", "数据.txt"},
      {"no text in either", "a\xff.txt", "a\xff.txt"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(platform::TextFromSystem(c.bytes), c.windows) << c.what;
#else
    EXPECT_EQ(platform::TextFromSystem(c.bytes), c.bytes) << c.what;
#endif
  }
}

#ifdef _WIN32

// The text of row `row` of the console, blanks at its end cut off.
std::wstring ConsoleRow(HANDLE console, SHORT row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console, &info);
  std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, cells.data(), static_cast<DWORD>(cells.size()), {0, row},
                              &read);
  cells.resize(read);
  cells.erase(cells.find_last_not_of(L' ') + 1);
  return cells;
}

// A console shows the Chinese texts as characters whatever its code page
// (UTF-8 written as bytes would be read in code page 936 and garbled), says
// its width, and takes the bars' two lines back through its own calls.
TEST(TerminalOutput, AConsoleShowsTheTextAsCharactersAndTakesLinesBack) {
  // A screen buffer of its own on the console the test runs on.
  const HANDLE console = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Wine gives a console to a program whose output is a terminal; the
    // ctest entry terminal_on_console runs this test so.
    if (std::getenv("UPDATER_TEST_NEEDS_CONSOLE") != nullptr) {
      FAIL() << "no console (error " << error << ")";
    }
    GTEST_SKIP() << "no console here (error " << error
                 << "): under Wine its output must be a terminal, as in terminal_on_console";
  }
  // The descriptor owns the handle from here on.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_BINARY);
  ASSERT_GE(fd, 0);
  const TerminalOutput output = TerminalOutput::OfDescriptor(fd);
  EXPECT_TRUE(output.IsTerminal());
  EXPECT_GT(output.Columns(), 0);

  ASSERT_TRUE(output.Write("完成\ta.txt\n当前下载进度： [###...]\n总体下载进度： 1/2"));
  const std::wstring first = ConsoleRow(console, 0);
  EXPECT_EQ(first.rfind(L"完成", 0), 0u) << "row 0 holds " << first.size() << " cells";
  EXPECT_NE(first.find(L"a.txt"), std::wstring::npos);
  EXPECT_EQ(ConsoleRow(console, 1).rfind(L"当前下载进度", 0), 0u);

  ASSERT_TRUE(output.TakeBackLine());
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 1) << "at the start of the line above";
  EXPECT_EQ(ConsoleRow(console, 1), L"");
  EXPECT_EQ(ConsoleRow(console, 2), L"");
  EXPECT_EQ(ConsoleRow(console, 0).rfind(L"完成", 0), 0u) << "the lines above stay";
  CloseDescriptor(fd);
}

#else

TEST(TerminalOutput, APseudoTerminalIsATerminalOfItsWidth) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 93;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const platform::ScopedFd master_end(master);
  const platform::ScopedFd slave_end(slave);
  const TerminalOutput output = TerminalOutput::OfDescriptor(slave);
  EXPECT_TRUE(output.IsTerminal());
  EXPECT_EQ(output.Columns(), 93);
}

#endif

}  // namespace
