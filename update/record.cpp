#include "update/record.h"

#include <algorithm>

namespace update {

std::string RecordKey(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '.', '_');
  return key;
}

}  // namespace update
