#include "platform/linux/SessionText_linux.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumra {
namespace linuxsession {
namespace {

const char* const kSessionVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                         "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

// The decimal number at the start of `text` (after blanks); false when there is none or it
// does not fit.
bool leadingNumber(const char* text, unsigned long limit, unsigned long* out, const char** end) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* stop = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &stop, 10);
    if (errno != 0 || value > limit) {
        return false;
    }
    *out = value;
    if (end != nullptr) {
        *end = stop;
    }
    return true;
}

}  // namespace

std::map<std::string, std::string> sessionVariables(const std::string& environ) {
    std::map<std::string, std::string> found;
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos) {
            end = environ.size();
        }
        const size_t equals = environ.find('=', start);
        if (equals != std::string::npos && equals < end) {
            const std::string name = environ.substr(start, equals - start);
            for (const char* wanted : kSessionVariables) {
                if (name == wanted) {
                    found[name] = environ.substr(equals + 1, end - equals - 1);
                }
            }
        }
        start = end + 1;
    }
    return found;
}

void dropForeignAuthority(std::map<std::string, std::string>& variables, uint32_t uid) {
    auto found = variables.find("XAUTHORITY");
    if (found == variables.end()) {
        return;
    }
    struct stat st {};
    if (found->second.empty() || found->second[0] != '/' ||
        ::lstat(found->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
        variables.erase(found);
    }
}

bool realUidOfStatus(const std::string& status, uint32_t* uid) {
    const size_t at = status.rfind("Uid:", 0) == 0 ? 0 : status.find("\nUid:");
    if (at == std::string::npos) {
        return false;
    }
    const size_t value = status.find(':', at) + 1;
    const std::string line = status.substr(value, status.find('\n', value) - value);
    unsigned long number = 0;
    if (!leadingNumber(line.c_str(), UINT32_MAX, &number, nullptr)) {
        return false;
    }
    *uid = static_cast<uint32_t>(number);
    return true;
}

bool osVersionOf(const std::string& osRelease, unsigned* major, unsigned* minor) {
    size_t at = osRelease.rfind("VERSION_ID=", 0) == 0 ? 0 : osRelease.find("\nVERSION_ID=");
    if (at == std::string::npos) {
        return false;
    }
    at = osRelease.find('=', at) + 1;
    std::string value = osRelease.substr(at, osRelease.find('\n', at) - at);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
        value.erase(0, 1);
    }
    unsigned long first = 0;
    const char* rest = nullptr;
    if (!leadingNumber(value.c_str(), UINT32_MAX, &first, &rest)) {
        return false;
    }
    *major = static_cast<unsigned>(first);
    unsigned long second = 0;
    if (*rest == '.' && leadingNumber(rest + 1, UINT32_MAX, &second, nullptr)) {
        *minor = static_cast<unsigned>(second);
    }
    return true;
}

bool parseDisplayName(const std::string& display, std::string* host, int* number) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || display.find('/') != std::string::npos) {
        return false;
    }
    const std::string rest = display.substr(colon + 1);
    unsigned long value = 0;
    const char* end = nullptr;
    if (rest.empty() || rest[0] < '0' || rest[0] > '9' ||
        !leadingNumber(rest.c_str(), 65535 - 6000, &value, &end) || (*end != '\0' && *end != '.')) {
        return false;
    }
    *host = display.substr(0, colon);
    *number = static_cast<int>(value);
    return true;
}

std::string busTransportOf(const std::string& address) {
    if (address.empty()) {
        return std::string();
    }
    constexpr size_t kLongestName = 32;
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || colon > kLongestName) {
        return "?";
    }
    for (size_t i = 0; i < colon; ++i) {
        const char ch = address[i];
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) {
            return "?";
        }
    }
    return address.substr(0, colon);
}

}  // namespace linuxsession
}  // namespace lumra
