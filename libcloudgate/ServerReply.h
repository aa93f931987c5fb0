// Replies of the management server as the pulls and reports read them: the accepted shapes
// of a strategy or task reply, and the judgement of a report reply.
#pragma once

#include <cstdint>
#include <string>

#include "AldrixDefs.h"

namespace gateway {

struct PullReply {
    // The reply has the accepted shape: an object with a 32-bit whole-number "code" and a
    // "data" object holding the members of its kind with their types.
    bool wellFormed = false;
    int32_t code = -1;
    // Strategy: "data"."strategy_info". Task: "data"."task_update_time".
    std::string strategyMark;
    int64_t taskMark = -1;
    // The strategy object or the task array in compact text (a line feed at the end).
    std::string content;
};

PullReply readStrategyReply(const std::string& reply);
PullReply readTaskReply(const std::string& reply);

// 0 for an object whose numeric "code" is 0; 0xE0010000 for another number (`codeText`
// gets it); 0xE0011313 for an empty reply or anything else.
Aldrix::ErrorCode judgeReportReply(const std::string& reply, std::string* codeText);

}  // namespace gateway
