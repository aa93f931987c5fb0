// The gateway's log statements: written to the deliverable's module log, and shown to an
// observer when one is set (the gateway's tests read what was logged through it).
//
//   GW_LOG_ERROR << "创建[" << name << "]失败！";
#pragma once

#include <string>
#include <utility>

#include "ClientLogLine.h"
#include "ThreadGuard.h"

namespace gateway {

enum GatewayLogLevel : int {
    GW_LEVEL_DIAGNOSE = 3,
    GW_LEVEL_DEBUG = 5,
    GW_LEVEL_TRACE = 10,
    GW_LEVEL_ERROR = 35,
};

using LogObserver = void (*)(int level, const std::string& line);
void setLogObserver(LogObserver observer);
// Writes one finished line at `level`.
void logLine(int level, const std::string& line);
// Whether a line of `level` is taken: an observer is set or the module log writes it.
bool logLineWanted(int level);

using GatewayLogLine = ::Aldrix::ClientLogLine<&logLine, &logLineWanted>;

}  // namespace gateway

#define GW_LOG_DIAGNOSE CLIENT_LOG_LINE(::gateway::GatewayLogLine, ::gateway::GW_LEVEL_DIAGNOSE)
#define GW_LOG_DEBUG CLIENT_LOG_LINE(::gateway::GatewayLogLine, ::gateway::GW_LEVEL_DEBUG)
#define GW_LOG_TRACE CLIENT_LOG_LINE(::gateway::GatewayLogLine, ::gateway::GW_LEVEL_TRACE)
#define GW_LOG_ERROR CLIENT_LOG_LINE(::gateway::GatewayLogLine, ::gateway::GW_LEVEL_ERROR)

namespace gateway {

// One round of a gateway thread: an exception (a reply no check foresaw) is logged as
// "<what>时发生异常[...]" and the round counts as failed; the thread carries on.
template <class Body>
bool guardedRound(const char* what, Body&& body) {
    return Aldrix::runCatching(std::forward<Body>(body), [what](const char* error) {
        GW_LOG_ERROR << what << "时发生异常[" << error << "]";
    });
}

}  // namespace gateway
