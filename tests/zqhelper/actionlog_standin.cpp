// Stand-in of the outer package "actionlog": its IActionLogger appends one JSON line per call
// to "actionlog.jsonl" beside the running executable: {"call":"init"} for the first
// operation, {"call":"write","kind":..,"timeMs":..,"flags":..,"entry":"<json text>"} for each
// entry.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>

#include "AldrixPackageImpl.h"
#include "IActionLogger.h"

namespace {

using namespace Aldrix;

// Serves as a template argument of AldrixPackageImplBase, so it is a named array with static
// storage. The creator registration and the name check in createPackage use the same constant.
constexpr char kPackageName[] = "actionlog";

// Held from opening the journal to closing it, so that threads of one process cannot mix their
// lines.
std::mutex g_lock;

// The length comes from readlink, which adds no NUL. Everything after the last slash is replaced:
// "/t/app/prog" gives "/t/app/actionlog.jsonl". When the link cannot be read, rfind gives npos,
// npos + 1 wraps to 0, and the bare file name remains, relative to the working directory.
std::string journalPath() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1) + "actionlog.jsonl";
}

// A null text becomes "". Newlines are escaped so that each call stays on one line, since the
// journal is read line by line.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
        }
        if (*p == '\n') {
            out += "\\n";
            continue;
        }
        out += *p;
    }
    return out + "\"";
}

void append(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_lock);
    // The temporary stream is flushed and closed at the end of this statement, while the lock is
    // still held.
    std::ofstream(journalPath(), std::ios::app) << line << "\n";
}

class CActionLoggerStandin
    : public CObjectBaseImpl<CActionLoggerStandin, ActionLog::IActionLogger> {
public:
    ErrorCode init(IAldrixUser* user) override {
        append(std::string("{\"call\":\"init\",\"user\":") + (user != nullptr ? "1" : "0") + "}");
        return ALDRIX_OK;
    }
    ErrorCode writeActionLog(IAldrixUser* /*user*/, int32_t kind, int64_t timeMs, const char* json,
                             int32_t flags) override {
        // The entry is JSON kept as a string inside the JSON line, so a reader parses twice: the
        // line first, then its "entry".
        append("{\"call\":\"write\",\"kind\":" + std::to_string(kind) +
               ",\"timeMs\":" + std::to_string(timeMs) + ",\"flags\":" + std::to_string(flags) +
               ",\"entry\":" + quoted(json) + "}");
        return ALDRIX_OK;
    }
};

using Package = AldrixPackageImplBase<kPackageName>;

}  // namespace

ALDRIX_REGISTER_CREATOR(kPackageName, "IActionLogger", 1, CActionLoggerStandin);

ALDRIX_EXPORT ErrorCode createPackage(const char* name, IAldrixPackage** out, IAldrixUser* user,
                                      const char* /*workdir*/) {
    // The null test on name must come first, because a std::string cannot be built from a null
    // pointer.
    if (name == nullptr || out == nullptr || user == nullptr || std::string(name) != kPackageName) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Package* package = Package::instance();
        if (package == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        // *out is written only after initialize succeeded; on failure the caller's pointer keeps
        // its old value.
        const ErrorCode rc = package->initialize(user);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *out = package;
        return ALDRIX_OK;
    });
}
