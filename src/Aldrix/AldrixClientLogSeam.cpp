// The system layer's log lines in a client deliverable: written to the deliverable's own module
// log, as its ZQ_LOG statements are. Compiled for each client with its binding mode and module
// name (zq_add_client), and linked only when a facility of the layer it uses writes lines.
#include <link.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "AldrixClientLog.h"
#include "system/logseam.h"

namespace {

#ifndef ALDRIX_CLIENT_LIBRARY
// Whether the process holds the library at `path`, found as the dynamic linker would find it
// for dlopen(path, RTLD_NOLOAD): loaded under that name, or as the file the path names. The
// loaded objects are looked at directly: a failed dlopen leaves its message in a buffer of the
// calling thread, and a program logging before it loads the framework would make one a line.
bool loadedFrom(const std::string& path) {
    struct Search {
        const std::string* path;
        struct stat file;
        bool haveFile;
        bool byFile;
        bool found;
    } search{&path, {}, false, false, false};
    search.haveFile = ::stat(path.c_str(), &search.file) == 0;
    const auto visit = [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        const char* name = info->dlpi_name;
        if (name == nullptr || name[0] == '\0') {
            return 0;
        }
        if (!s->byFile) {
            s->found = *s->path == name;
        } else {
            struct stat loaded;
            s->found = ::stat(name, &loaded) == 0 && loaded.st_dev == s->file.st_dev &&
                       loaded.st_ino == s->file.st_ino;
        }
        return s->found ? 1 : 0;
    };
    ::dl_iterate_phdr(visit, &search);
    if (!search.found && search.haveFile) {
        search.byFile = true;
        ::dl_iterate_phdr(visit, &search);
    }
    return search.found;
}
#endif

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
    if (path.empty() || !loadedFrom(path)) {
        return false;
    }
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
