#pragma once

// The module's log lines, word for word. Hosts and their operators read them
// as they are, so they never change; the tools beside the module recognise
// them by these same constants to put a false run in words.

namespace calicenter::log_lines {

constexpr const char* kStart = "start cali center";
constexpr const char* kFinish = "finish cali center";
constexpr const char* kGrayEmpty = "cali center, gray is empty";
constexpr const char* kSizeMismatch = "img size not compare";
constexpr const char* kManyRegions = "circle count is more than 1";
constexpr const char* kNoCircle = "no circle count";

}  // namespace calicenter::log_lines
