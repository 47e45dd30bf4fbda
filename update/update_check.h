#pragma once

#include "update/outcomes.h"
#include "update/update_context.h"

namespace update {

// The update check: fetches the manifest to tmp.ini (with trusted keys only
// when its signature accepts it, see FetchManifestCopy), lists every newer
// file ticked, then runs the download pass through ClickButton2(), or tells
// the user that nothing is newer. Says which of the three it came to; the
// pass's outcome goes to whoever runs RunPass for the download button.
// Failures of the pass propagate.
CheckOutcome RunCheck(UpdateContext& context);

}  // namespace update
