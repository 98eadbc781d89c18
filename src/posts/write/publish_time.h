#pragma once
// The publication time a new post may be scheduled for.
#include <cstdint>
#include <string>
#include <string_view>

namespace nb {

struct SchedulePublishAt {
  int64_t PublishAt = 0;  // 0: publish now
  std::string Message;    // empty when the text is accepted; shown to the member otherwise
};

// Empty or "0": not scheduled. Otherwise Unix seconds at least a minute and at most 30 days
// after now.
SchedulePublishAt parseSchedulePublishAt(std::string_view text, int64_t now_sec);

}  // namespace nb
