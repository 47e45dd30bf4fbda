#pragma once

#include <string>

// Whether the updater may work in its program directory as the user who
// runs it, and its restart with administrator rights where it may not. An
// application installed under "Program Files" can only be changed by an
// administrator, and the updater asks Windows for no more rights than its
// user has (asInvoker).

// The directory of the running program, with a "\" at its end.
std::wstring ProgramDirectory();

// Whether this user can create and replace files in `directory` (ending in
// "\"), found by doing so: a probe file is created, replaced by a second one
// as a download replaces its target, and removed.
bool CanReplaceFilesIn(const std::wstring& directory);

// Starts this program again with administrator rights (the "runas" verb,
// which asks the user), in the same directory, with `argument` as its only
// argument; false when it was not started: refused by the user, or failed.
bool RestartElevated(const std::wstring& directory, const std::wstring& argument);
