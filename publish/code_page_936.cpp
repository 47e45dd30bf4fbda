#include "publish/code_page_936.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "publish/publish_error.h"

namespace publish {
namespace {

// One conversion through iconv, whole or not at all.
std::optional<std::string> Converted(std::string_view text, const char* to, const char* from) {
  if (text.empty()) return std::string();
  const iconv_t converter = iconv_open(to, from);
  // iconv_open's failure value is (iconv_t)-1; nothing else tells it.
  if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    throw PublishError(std::string("the C library cannot convert from ") + from + " to " + to +
                       " (its iconv modules, gconv, are missing): " + std::strerror(errno));
  }
  // One byte of code page 936 may become three of UTF-8 (0x80 is "€"); no
  // character grows more either way.
  std::string out(text.size() * 3, '\0');
  char* in_at = const_cast<char*>(text.data());  // iconv's signature; it only reads
  std::size_t in_left = text.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const bool whole =
      iconv(converter, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
      in_left == 0 && iconv(converter, nullptr, nullptr, &out_at, &out_left) == 0;
  iconv_close(converter);
  if (!whole) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::string> CodePage936FromUtf8(std::string_view utf8) {
  std::optional<std::string> bytes = Converted(utf8, "CP936", "UTF-8");
  // Checked back, so that a character that shares its bytes with another
  // one, which the table does not have today, could never slip through.
  if (!bytes || Converted(*bytes, "UTF-8", "CP936") != utf8) return std::nullopt;
  return bytes;
}

std::optional<std::string> Utf8FromCodePage936(std::string_view bytes) {
  std::optional<std::string> utf8 = Converted(bytes, "UTF-8", "CP936");
  if (!utf8 || Converted(*utf8, "CP936", "UTF-8") != bytes) return std::nullopt;
  return utf8;
}

}  // namespace publish
