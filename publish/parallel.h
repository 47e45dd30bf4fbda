#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace publish {

// Runs task(i) for every i below count on one thread per processor core
// (at most count threads), each thread taking the next index as it becomes
// free, so that a few large files do not hold the others up. While the
// tasks run, the calling thread calls tick() about ten times a second and
// once at the end, e.g. to redraw a progress bar.
//
// A task that throws does not stop the others. Returns the messages of the
// tasks that threw, in index order; empty when every task succeeded.
std::vector<std::string> RunOnAllCores(std::size_t count,
                                       const std::function<void(std::size_t)>& task,
                                       const std::function<void()>& tick);

}  // namespace publish
