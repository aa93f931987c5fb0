// Local-time text of log lines.
#pragma once

#include <string>

namespace sys {
namespace time {

// The current local time as "YYYY-MM-DD hh:mm:ss:mmm" (milliseconds last). Any thread.
std::string getFmtLocTimeStr();

// The same text appended to `out`, for callers that build a line around it.
void appendFmtLocTimeStr(std::string& out);

}  // namespace time
}  // namespace sys
