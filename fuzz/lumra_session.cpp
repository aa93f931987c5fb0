// The texts the user interface's session stand-in reads from other processes and the system,
// on outside bytes: the input is split at lines "--" into an environment (its "\n" turned
// into NULs), a status text, an OS release text, a display name and a bus address, and each
// reader must stay within its input and give values that hold their own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/SessionText_linux.h"

namespace {

// Parts of the input separated by lines "--".
std::string part(const std::string& text, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const size_t at = text.find("\n--\n", start);
        if (at == std::string::npos) {
            return std::string();
        }
        start = at + 4;
    }
    const size_t end = text.find("\n--\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumra::linuxsession;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string environ = part(text, 0);
    for (char& ch : environ) {
        ch = ch == '\n' ? '\0' : ch;
    }
    for (const auto& v : sessionVariables(environ)) {
        // Names are only the session's own; values never hold an entry separator.
        if (v.second.find('\0') != std::string::npos ||
            (v.first != "DISPLAY" && v.first != "XAUTHORITY" && v.first != "WAYLAND_DISPLAY" &&
             v.first != "XDG_RUNTIME_DIR" && v.first != "DBUS_SESSION_BUS_ADDRESS")) {
            std::abort();
        }
    }
    uint32_t uid = 0;
    realUidOfStatus(part(text, 1), &uid);
    unsigned major = 0;
    unsigned minor = 0;
    osVersionOf(part(text, 2), &major, &minor);
    std::string host;
    int number = -1;
    if (parseDisplayName(part(text, 3), &host, &number) &&
        (number < 0 || number > 59535 || host.find('/') != std::string::npos)) {
        std::abort();
    }
    // A transport is a short word of its own characters, never more of the address.
    const std::string address = part(text, 4);
    const std::string transport = busTransportOf(address);
    if (transport.size() > 32 || (address.empty() != transport.empty()) ||
        (!transport.empty() && transport != "?" &&
         address.compare(0, transport.size() + 1, transport + ":") != 0)) {
        std::abort();
    }
    return 0;
}
