// The display plug-in's log statements: written to its module log ("PlugShow"), and shown to
// an observer when one is set (the plug-in's tests read what was logged through it).
//
//   PS_LOG_ERROR << "启动线程池失败！错误码[0x" << std::hex << rc << "]";
#pragma once

#include <string>

#include "ClientLogLine.h"

namespace PlugShow {

enum PlugShowLogLevel : int {
    PS_LEVEL_DEBUG = 5,
    PS_LEVEL_TRACE = 10,
    PS_LEVEL_ERROR = 35,
};

using LogObserver = void (*)(int level, const std::string& line);
void setLogObserver(LogObserver observer);
// Writes one finished line at `level`.
void logLine(int level, const std::string& line);
// Whether a line of `level` is taken: an observer is set or the module log writes it.
bool logLineWanted(int level);

using PlugShowLogLine = ::Aldrix::ClientLogLine<&logLine, &logLineWanted>;

}  // namespace PlugShow

#define PS_LOG_DEBUG CLIENT_LOG_LINE(::PlugShow::PlugShowLogLine, ::PlugShow::PS_LEVEL_DEBUG)
#define PS_LOG_TRACE CLIENT_LOG_LINE(::PlugShow::PlugShowLogLine, ::PlugShow::PS_LEVEL_TRACE)
#define PS_LOG_ERROR CLIENT_LOG_LINE(::PlugShow::PlugShowLogLine, ::PlugShow::PS_LEVEL_ERROR)
