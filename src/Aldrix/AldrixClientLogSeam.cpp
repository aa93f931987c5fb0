// The system layer's log lines in a client deliverable: written to the deliverable's own module
// log, as its ZQ_LOG statements are. Compiled for each client with its binding mode and module
// name (zq_add_client), and linked only when a facility of the layer it uses writes lines.
#include <dlfcn.h>

#include <atomic>
#include <string>

#include "AldrixClientLog.h"
#include "system/logseam.h"

namespace {

// Whether libAldrix is in the process. A program loads it when it starts the framework; a
// line before that must not bind the module's logger, which would then stay unbound for good.
// A library is only ever loaded into a process that has it.
bool frameworkLoaded() {
#ifdef ALDRIX_CLIENT_LIBRARY
    return true;
#else
    static std::atomic<bool> s_loaded{false};
    if (s_loaded.load(std::memory_order_acquire)) {
        return true;
    }
    const std::string path = Aldrix::client_detail::aldrixLibraryPath();
    void* library = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    ::dlclose(library);
    s_loaded.store(true, std::memory_order_release);
    return true;
#endif
}

Aldrix::log::ILogger* moduleLogger() {
    return frameworkLoaded() ? Aldrix::CStreamLogger::instance()->logger() : nullptr;
}

}  // namespace

namespace sys {
namespace logseam {

// As for the module's own statements: a logger that gives no level is taken as at TRACE.
bool passes(LOG_LEVEL level) {
    Aldrix::log::ILogger* logger = moduleLogger();
    if (logger == nullptr) {
        return false;
    }
    LOG_LEVEL threshold = LOG_LEVEL_TRACE;
    logger->getLevel(threshold);
    return threshold <= level;
}

void write(LOG_LEVEL level, const std::string& text) {
    if (Aldrix::log::ILogger* logger = moduleLogger()) {
        logger->write(text.c_str(), level);
    }
}

void flush() {
    if (Aldrix::log::ILogger* logger = moduleLogger()) {
        logger->flush();
    }
}

}  // namespace logseam
}  // namespace sys
