#include "platform/write_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace {

using platform::WriteBehind;

constexpr std::size_t kBuffer = WriteBehind::kBufferBytes;

std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 % 251);
  return body;
}

// Every byte comes out once, in order, in writes of whole buffers but the
// last, and each write is told with the total written so far.
TEST(WriteBehind, WritesEveryByteInOrderAndTellsTheTotals) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kBuffer, kBuffer + 1,
                                 (WriteBehind::kBuffers + 2) * kBuffer + 7}) {
    SCOPED_TRACE(size);
    const std::string body = Body(size);
    std::string out;
    std::vector<std::size_t> writes;
    std::vector<std::int64_t> totals;
    {
      WriteBehind behind(
          [&](std::string_view bytes) {
            out.append(bytes);
            writes.push_back(bytes.size());
          },
          [&](std::int64_t total) { totals.push_back(total); });
      for (std::size_t at = 0; at < size; at += 16381) {
        behind.Write(std::string_view(body).substr(at, 16381));
      }
      behind.Flush();
    }
    EXPECT_TRUE(out == body);
    ASSERT_EQ(writes.size(), totals.size());
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (i + 1 < writes.size()) {
        EXPECT_EQ(writes[i], kBuffer);
      }
      sum += static_cast<std::int64_t>(writes[i]);
      EXPECT_EQ(totals[i], sum);
    }
  }
}

// A write that fails (a full disk) stops the writing, and its very error
// comes back to the receiver, at a later piece or at the end.
TEST(WriteBehind, AFailedWriteComesBackToTheReceiver) {
  for (const int failing : {0, 1, 4}) {
    SCOPED_TRACE(failing);
    int writes = 0;
    int after_failure = 0;
    WriteBehind behind(
        [&](std::string_view) {
          if (writes > failing) ++after_failure;
          if (writes++ == failing) throw std::system_error(ENOSPC, std::generic_category());
        },
        [](std::int64_t) {});
    const std::string piece(kBuffer / 2 + 3, 'x');
    try {
      for (int i = 0; i < 20; ++i) behind.Write(piece);
      behind.Flush();
      ADD_FAILURE() << "no failure came back";
    } catch (const std::system_error& failure) {
      EXPECT_EQ(failure.code(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(after_failure, 0);
  }
}

}  // namespace
