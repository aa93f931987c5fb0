// The update core's log statements: written to the module log "patchcore", and shown to an
// observer when one is set (the package's tests read what was logged through it).
//
//   PC_LOG_ERROR << "创建[" << id << "]失败！错误码[" << std::hex << rc << "]";
#pragma once

#include <cstdint>
#include <ios>
#include <string>

#include "ClientLogLine.h"

namespace update {

enum PatchCoreLogLevel : int {
    PC_LEVEL_DEBUG = 5,
    PC_LEVEL_TRACE = 10,
    PC_LEVEL_ERROR = 35,
};

using PatchCoreLogObserver = void (*)(int level, const std::string& line);
void setPatchCoreLogObserver(PatchCoreLogObserver observer);
// Writes one finished line at `level`.
void patchCoreLogLine(int level, const std::string& line);
// Whether a line of `level` is taken: an observer is set or the module log writes it.
bool patchCoreLogLineWanted(int level);

using PatchCoreLogLine = ::Aldrix::ClientLogLine<&patchCoreLogLine, &patchCoreLogLineWanted>;

}  // namespace update

#define PC_LOG_DEBUG CLIENT_LOG_LINE(::update::PatchCoreLogLine, ::update::PC_LEVEL_DEBUG)
#define PC_LOG_TRACE CLIENT_LOG_LINE(::update::PatchCoreLogLine, ::update::PC_LEVEL_TRACE)
#define PC_LOG_ERROR CLIENT_LOG_LINE(::update::PatchCoreLogLine, ::update::PC_LEVEL_ERROR)
