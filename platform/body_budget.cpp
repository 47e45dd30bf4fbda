#include "platform/body_budget.h"

#include <algorithm>

namespace platform {

std::optional<std::string> BodyBudget::Failure(Clock::time_point now, bool body_arrived) const {
  if (body_arrived || now < due_) return std::nullopt;
  return "no body within " + std::to_string(budget_.count()) + " ms of the request";
}

std::chrono::milliseconds BodyBudget::NextCheckIn(Clock::time_point now, bool body_arrived) const {
  if (body_arrived) return std::chrono::milliseconds::max();
  // Rounded up, so that a wait never ends just short of the budget.
  return std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(due_ - now, {}));
}

}  // namespace platform
