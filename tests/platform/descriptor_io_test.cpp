#include "platform/descriptor_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/binary_body.h"
#include "tests/support/pipe.h"

namespace {

using testing_support::Pipe;

// A pipe hands over what has been written so far, so a single read gives a
// piece; ReadAll goes on until its buffer is full, and gives fewer bytes only
// at the end.
TEST(DescriptorIo, ReadAllGathersPiecesUntilTheBufferIsFullOrTheEnd) {
  Pipe pipe;
  std::thread writer([&] {
    for (const char* piece : {"abc", "de", "f"}) {
      ASSERT_TRUE(platform::WriteAll(pipe.write_end.get(), piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pipe.write_end.Reset();
  });
  char buffer[4];
  EXPECT_EQ(platform::ReadAll(pipe.read_end.get(), buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(platform::ReadAll(pipe.read_end.get(), buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(platform::ReadAll(pipe.read_end.get(), buffer, sizeof buffer), 0u);
  writer.join();
}

// More than a pipe holds goes through in pieces as the reader drains it.
TEST(DescriptorIo, WriteAllWritesMoreThanOneWriteTakes) {
  Pipe pipe;
  const std::string body = testing_support::BinaryBody(1 << 20);
  std::string received(body.size() + 1, '\0');
  std::optional<std::size_t> got;
  std::thread reader(
      [&] { got = platform::ReadAll(pipe.read_end.get(), received.data(), received.size()); });
  EXPECT_TRUE(platform::WriteAll(pipe.write_end.get(), body));
  pipe.write_end.Reset();
  reader.join();
  ASSERT_EQ(got, body.size());
  received.resize(*got);
  EXPECT_EQ(received, body);
}

TEST(DescriptorIo, AFailingCallIsReportedWithItsErrno) {
  Pipe pipe;
  char buffer[1];
  errno = 0;
  EXPECT_EQ(platform::ReadAll(pipe.write_end.get(), buffer, sizeof buffer), std::nullopt);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_FALSE(platform::WriteAll(pipe.read_end.get(), "x"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
