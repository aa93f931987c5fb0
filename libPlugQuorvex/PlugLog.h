// The task plug-in's log statements: written to its module log ("PlugQuorvex"), and shown to
// an observer when one is set (the plug-in's tests read what was logged through it).
//
//   PQ_LOG_ERROR << "压缩文件失败，错误码[" << std::hex << rc << "]";
//
// Values are written in decimal unless the statement switches to std::hex; an error code then
// reads as its eight lower-case digits (e001001d), without "0x".
#pragma once

#include <cstdint>
#include <string>

#include "ClientLogLine.h"

namespace PluginQuorvex {

enum PlugLogLevel : int {
    PQ_LEVEL_DEBUG = 5,
    PQ_LEVEL_TRACE = 10,
    PQ_LEVEL_ERROR = 35,
};

using LogObserver = void (*)(int level, const std::string& line);
void setLogObserver(LogObserver observer);
// Writes one finished line at `level`.
void logLine(int level, const std::string& line);
// Whether a line of `level` is taken: an observer is set or the module log writes it.
bool logLineWanted(int level);

using PlugLogLine = ::Aldrix::ClientLogLine<&logLine, &logLineWanted>;

}  // namespace PluginQuorvex

#define PQ_LOG_DEBUG CLIENT_LOG_LINE(::PluginQuorvex::PlugLogLine, ::PluginQuorvex::PQ_LEVEL_DEBUG)
#define PQ_LOG_TRACE CLIENT_LOG_LINE(::PluginQuorvex::PlugLogLine, ::PluginQuorvex::PQ_LEVEL_TRACE)
#define PQ_LOG_ERROR CLIENT_LOG_LINE(::PluginQuorvex::PlugLogLine, ::PluginQuorvex::PQ_LEVEL_ERROR)
