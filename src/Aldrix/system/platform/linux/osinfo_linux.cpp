// OS facts from uname, sysconf, /proc and the os-release and machine-info files.
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "hostpaths_linux.h"
#include "procfs_linux.h"
#include "system/osinfo.h"
#include "system/userinfo_internal.h"

namespace sys {

const char kHomeRoot[] = "/home/";

namespace {

// The room the facts had in their fixed buffers, terminating NUL included.
constexpr size_t kShortFactRoom = 255;
constexpr size_t kHostNameRoom = 1024;

std::string capped(std::string text, size_t room) {
    if (text.size() >= room) {
        text.resize(room - 1);
    }
    return text;
}

// KEY=VALUE lines as os-release and machine-info write them: values may be quoted, and
// inside double quotes a backslash escapes the next character. Every program reads these
// facts as it loads the library: the lines are taken as they are read, without a string
// stream, whose set-up cost more than the reading.
std::map<std::string, std::string> readAssignments(const char* path) {
    std::map<std::string, std::string> values;
    const bool read = procfs::visitLines(path, 1 << 16, [&](const std::string& line) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            return false;
        }
        std::string raw = line.substr(eq + 1);
        std::string value;
        if (raw.size() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw.back() == raw[0]) {
            const bool escapes = raw[0] == '"';
            for (size_t i = 1; i + 1 < raw.size(); ++i) {
                if (escapes && raw[i] == '\\' && i + 2 < raw.size()) {
                    ++i;
                }
                value.push_back(raw[i]);
            }
        } else {
            value = raw;
        }
        values[line.substr(0, eq)] = value;
        return false;
    });
    if (!read) {
        values.clear();
    }
    return values;
}

int64_t bitSize() {
    utsname u{};
    if (uname(&u) != 0) {
        return 32;
    }
    const std::string machine = u.machine;
    return machine.find("64") != std::string::npos || machine == "s390x" ? 64 : 32;
}

// The first processor's "model name". Only as much of /proc/cpuinfo is read as holds it: the
// kernel makes the file anew for each read, an entry per processor, and every program makes
// these facts as it loads the library.
std::string cpuName() {
    std::string name;
    procfs::visitLines("/proc/cpuinfo", 1 << 20, [&name](const std::string& line) {
        if (line.compare(0, 10, "model name") != 0) {
            return false;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return false;
        }
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        name = start == std::string::npos ? std::string() : line.substr(start);
        return true;
    });
    return name;
}

std::string hostName() {
    auto info = readAssignments("/etc/machine-info");
    auto pretty = info.find("PRETTY_HOSTNAME");
    if (pretty != info.end() && !pretty->second.empty()) {
        return pretty->second;
    }
    char buf[kHostNameRoom] = {0};
    if (gethostname(buf, sizeof(buf) - 1) != 0) {
        return std::string();
    }
    return std::string(buf);
}

}  // namespace

namespace detail {

OSInfoMacStatic loadOSInfo() {
    OSInfoMacStatic facts;
    facts.OSBitSize = bitSize();
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    facts.CpuCoreCount = cpus > 0 ? cpus : 0;
    facts.SystemLastBootTime = procfs::bootTime();
    facts.SystemLastShutdownTime =
        lastShutdownTime(hostpaths::wtmpPath(), static_cast<int64_t>(std::time(nullptr)));
    facts.OSType = "Linux";
    facts.CpuName = capped(cpuName(), kShortFactRoom);
    facts.HostName = capped(hostName(), kHostNameRoom);
    auto release = readAssignments("/etc/os-release");
    if (release.empty()) {
        release = readAssignments("/usr/lib/os-release");
    }
    facts.OSVersion = capped(release["VERSION_ID"], kShortFactRoom);
    const std::string pretty = release["PRETTY_NAME"];
    facts.OSDescription = capped(pretty.empty() ? facts.OSType : pretty, kShortFactRoom);
    return facts;
}

}  // namespace detail
}  // namespace sys
