// The profile oracle: a Windows program that answers profile requests read
// from standard input through the platform's own profile functions, so that
// our reader and writer can be held against them request by request. It is
// started once and serves requests until its input ends; see
// oracle_protocol.h for the framing.

#include <windows.h>

#include <string>

#include "oracle_protocol.h"
#include "profile_calls_win.h"

namespace {

using namespace profile_oracle;

bool ReadExact(HANDLE in, char* data, DWORD size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(in, data, size, &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

bool WriteAll(HANDLE out, const std::string& bytes) {
  const char* data = bytes.data();
  DWORD left = static_cast<DWORD>(bytes.size());
  while (left > 0) {
    DWORD put = 0;
    if (!WriteFile(out, data, left, &put, nullptr) || put == 0) return false;
    data += put;
    left -= put;
  }
  return true;
}

bool ReadField(HANDLE in, std::string& field) {
  char size[4];
  if (!ReadExact(in, size, 4)) return false;
  field.assign(U32At(std::string_view(size, 4), 0), '\0');
  return field.empty() || ReadExact(in, field.data(), static_cast<DWORD>(field.size()));
}

ProfileCall Serve(char op, const std::string (&fields)[kRequestFields]) {
  const std::string& path = fields[0];
  const std::string& section = fields[1];
  const std::string& key = fields[2];
  const std::string& value = fields[3];
  switch (op) {
    case kHello:
      return {GetACP(), {}};
    case kSectionNames:
      return CallSectionNames(path);
    case kReadString:
      return CallReadString(path, section, key);
    case kWriteString:
      return {CallWriteString(path, section, key, value) ? 1u : 0u, {}};
    case kRewrite:
      return {CallRewrite(path) ? 1u : 0u, {}};
    default:
      return {0xffffffffu, "unknown request"};
  }
}

}  // namespace

int main() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (;;) {
    char op = 0;
    if (!ReadExact(in, &op, 1)) return 0;  // the client is done
    std::string fields[kRequestFields];
    for (std::string& field : fields) {
      if (!ReadField(in, field)) return 1;
    }
    const ProfileCall answer = Serve(op, fields);
    std::string reply;
    AppendU32(reply, answer.result);
    AppendField(reply, answer.bytes);
    if (!WriteAll(out, reply)) return 1;
  }
}
