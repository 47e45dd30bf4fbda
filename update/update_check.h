#pragma once

#include "update/update_context.h"

namespace update {

// The check button: fetches the manifest to tmp.ini (with trusted keys only
// when its signature accepts it, see FetchManifestCopy), lists every newer
// file ticked, then runs the download pass through ClickButton2(), or tells
// the user that nothing is newer. Failures of the pass propagate.
void Button1Click(UpdateContext& context);

}  // namespace update
