// On Linux the reference is the oracle program, a Windows program that makes
// the calls, run under Wine.

#include "tests/platform/profile_oracle/oracle_client.h"
#include "tests/platform/profile_oracle/reference.h"

namespace profile_oracle {

std::unique_ptr<ProfileReference> StartReference(std::string& skip_reason) {
  const std::optional<std::string> wine = FindWineLoader();
  if (!wine) {
    skip_reason =
        "no wine64 loader was found (Debian package wine64; bash scripts/setup.sh installs it), "
        "so the Windows profile functions cannot be run";
    return nullptr;
  }
  return std::make_unique<WineOracle>(*wine, PROFILE_ORACLE_EXE);
}

}  // namespace profile_oracle
