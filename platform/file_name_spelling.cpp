#include "platform/file_name_spelling.h"

#include "platform/code_page_text.h"

namespace platform {
namespace {

std::string_view WithoutTrailingDotsAndBlanks(std::string_view name) {
  const std::size_t end = name.find_last_not_of(". ");
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

}  // namespace

bool SameFileName(std::string_view a, std::string_view b, FileNameSpelling spelling) {
  if (spelling == FileNameSpelling::kExact) return a == b;
  return EqualsIgnoringCase(WithoutTrailingDotsAndBlanks(a), WithoutTrailingDotsAndBlanks(b),
                            CodePage::k936);
}

}  // namespace platform
