#pragma once

#include "update/outcomes.h"
#include "update/update_context.h"

namespace update {

// The download pass: fetches every ticked row into the program directory,
// marks each row's outcome, records the date of each file that arrived in
// update.ini, then shows the completion box and closes the window. Gives
// each row's outcome, as its status column shows it.
PassOutcome RunPass(UpdateContext& context);

}  // namespace update
