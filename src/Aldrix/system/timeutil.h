// Local-time text of log lines.
#pragma once

#include <string>

namespace sys {
namespace time {

// The current local time as "YYYY-MM-DD hh:mm:ss:mmm" (milliseconds last). Any thread.
std::string getFmtLocTimeStr();

}  // namespace time
}  // namespace sys
