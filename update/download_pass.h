#pragma once

#include "update/update_context.h"

namespace update {

// The download button: fetches every ticked row into the program directory,
// marks each row's outcome, records the date of each file that arrived in
// update.ini, then shows the completion box and closes the window.
void Button2Click(UpdateContext& context);

}  // namespace update
