// The console user: logind's active user of the first seat, else the newest live login on a
// console or display line.
#include <signal.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "hostpaths_linux.h"
#include "procfs_linux.h"
#include "system/userinfo.h"
#include "system/userinfo_internal.h"

namespace sys {
namespace {

using detail::field;

using hostpaths::ConsoleUser;

// The value of `key` ("NAME=") in logind's KEY=value text; false when it is not there.
bool keyValue(const std::string& text, const std::string& key, std::string* value) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            *value = line.substr(key.size());
            return true;
        }
    }
    return false;
}

// Whether logind's session `id` beside the seats directory is a display manager's greeter.
bool greeterSession(const std::string& seatFile, const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id[0] == '.') {
        return false;
    }
    const size_t seats = seatFile.rfind('/');
    const size_t run = seats == std::string::npos || seats == 0 ? std::string::npos
                                                                : seatFile.rfind('/', seats - 1);
    const std::string root = run == std::string::npos ? std::string() : seatFile.substr(0, run);
    std::string text;
    std::string cls;
    return procfs::readFile(root + "/sessions/" + id, 1 << 16, &text) &&
           keyValue(text, "CLASS=", &cls) && cls == "greeter";
}

bool fromSeatFile(ConsoleUser* out) {
    const std::string seatFile = hostpaths::seatFilePath();
    std::string text;
    std::string value;
    if (!procfs::readFile(seatFile, 1 << 16, &text) || !keyValue(text, "ACTIVE_UID=", &value)) {
        return false;
    }
    std::string session;
    if (keyValue(text, "ACTIVE=", &session) && greeterSession(seatFile, session)) {
        // A display manager's greeter holds the seat: nobody is logged on, the login window
        // is shown, as root under its own name.
        out->name = kLoginWindowName;
        out->uid = 0;
        out->gid = 0;
        return true;
    }
    const char* digits = value.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(digits, &end, 10);
    if (end == digits || *end != '\0' || errno != 0 || uid > UINT32_MAX) {
        return false;
    }
    detail::PasswdRecord pw;
    if (!pw.lookupByUid(static_cast<uid_t>(uid))) {
        return false;
    }
    out->name = pw.get()->pw_name;
    out->uid = static_cast<uint32_t>(uid);
    out->gid = static_cast<uint32_t>(pw.get()->pw_gid);
    return true;
}

bool alive(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

bool fromUtmp(ConsoleUser* out) {
    std::string data;
    if (!procfs::readFile(hostpaths::utmpPath(), 16u << 20, &data)) {
        return false;
    }
    struct Candidate {
        int64_t time;
        std::string user;
    };
    std::vector<Candidate> candidates;
    for (size_t at = 0; at + sizeof(utmpx) <= data.size(); at += sizeof(utmpx)) {
        utmpx rec;
        std::memcpy(&rec, data.data() + at, sizeof(rec));
        if (rec.ut_type != USER_PROCESS) {
            continue;
        }
        std::string user = field(rec.ut_user, sizeof(rec.ut_user));
        if (user.empty() || !detail::isConsoleLine(field(rec.ut_line, sizeof(rec.ut_line))) ||
            !alive(rec.ut_pid)) {
            continue;
        }
        candidates.push_back({static_cast<int64_t>(rec.ut_tv.tv_sec), std::move(user)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.time > b.time; });
    for (const Candidate& c : candidates) {
        detail::PasswdRecord pw;
        if (pw.lookupByName(c.user.c_str())) {
            out->name = c.user;
            out->uid = static_cast<uint32_t>(pw.get()->pw_uid);
            out->gid = static_cast<uint32_t>(pw.get()->pw_gid);
            return true;
        }
    }
    return false;
}

}  // namespace

ErrorCode getActiveUserInfo(LowStrOutput* name, LowNumOutput* uid, LowNumOutput* gid) {
    ConsoleUser user;
    if (!hostpaths::namedConsoleUser(&user) && !fromSeatFile(&user) && !fromUtmp(&user)) {
        setStrError(name, Aldrix::ERR_NO_CONSOLE_USER);
        setNumError(uid, Aldrix::ERR_NO_CONSOLE_USER);
        setNumError(gid, Aldrix::ERR_NO_CONSOLE_USER);
        return Aldrix::ERR_NO_CONSOLE_USER;
    }
    setNumOutput(uid, static_cast<int64_t>(user.uid));
    setNumOutput(gid, static_cast<int64_t>(user.gid));
    setStrOutput(name, user.name);
    return 0;
}

std::string activeUserSourceFile() {
    return hostpaths::seatFilePath();
}

}  // namespace sys
