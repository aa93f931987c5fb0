// A stand-in plug-in. Every call it gets is appended as one line to "calls.log" in the
// directory the library was loaded from: "<library file> <call> [<detail>] <pid>", so copies
// of it placed side by side show the order in which a host drove them. createPlugin records
// the business and user names of the user it was given. Built with PLUGIN_FAIL_START, start
// answers 0xE00A0001; with PLUGIN_NO_EXPORT there is no createPlugin. A file named as the
// library plus ".fail" makes every instruction answer 0xE00A0002. Instructions are recorded
// with what the instruction tells (see the instruction section below).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "IPlugin.h"

namespace {

using Aldrix::ErrorCode;

[[maybe_unused]] constexpr ErrorCode kStartFails = 0xE00A0001;
constexpr ErrorCode kInstructionFails = 0xE00A0002;

std::string ownPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownPath), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

void record(const std::string& call, const std::string& detail = "") {
    const std::string self = ownPath();
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    std::string line = self.substr(slash + 1) + " " + call;
    if (!detail.empty()) {
        line += " " + detail;
    }
    line += " " + std::to_string(::getpid()) + "\n";
    const std::string log = self.substr(0, slash) + "/calls.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // One write per line: lines of several plug-ins and processes do not interleave.
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
        ::close(fd);
    }
}

// ---- Instructions. Each is recorded as "instruction <type> <instructionClass>", followed by
// " <key>=<VALUETYPE>:<value>" (or " <key>=-" when absent) for each key listed, one a line,
// in a file named as the library plus ".keys". The type and text values are written with
// every byte outside '!'..'~' and '%' as %XX, so a line stays one line of words.

std::string encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c > ' ' && c <= '~' && c != '%') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string valueText(Quorvex::instruction::IInstructionData* data, const std::string& key) {
    Aldrix::VALUETYPE type = static_cast<Aldrix::VALUETYPE>(-1);
    if (data->getBundleValueType(key.c_str(), type) != 0 || static_cast<int>(type) < 0) {
        return "-";
    }
    size_t length = 0;
    data->getBundleValue(key.c_str(), type, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    if (length == 0 || data->getBundleValue(key.c_str(), type, bytes.data(), &length) != 0) {
        return std::to_string(static_cast<int>(type)) + ":?";
    }
    std::string value;
    switch (type) {
        case Aldrix::VT_INT8:
            value = std::to_string(static_cast<int>(static_cast<int8_t>(bytes[0])));
            break;
        case Aldrix::VT_INT32: {
            int32_t v = 0;
            std::memcpy(&v, bytes.data(), sizeof(v) <= length ? sizeof(v) : length);
            value = std::to_string(v);
            break;
        }
        case Aldrix::VT_UINT32: {
            uint32_t v = 0;
            std::memcpy(&v, bytes.data(), sizeof(v) <= length ? sizeof(v) : length);
            value = std::to_string(v);
            break;
        }
        case Aldrix::VT_INT64: {
            int64_t v = 0;
            std::memcpy(&v, bytes.data(), sizeof(v) <= length ? sizeof(v) : length);
            value = std::to_string(v);
            break;
        }
        case Aldrix::VT_UINT64: {
            uint64_t v = 0;
            std::memcpy(&v, bytes.data(), sizeof(v) <= length ? sizeof(v) : length);
            value = std::to_string(v);
            break;
        }
        case Aldrix::VT_UTF8: {
            // Stored with its NUL, which is not part of the text.
            const size_t n = bytes.back() == 0 ? length - 1 : length;
            value = encoded(std::string(bytes.begin(), bytes.begin() + static_cast<long>(n)));
            break;
        }
        default:
            value = "?";
            break;
    }
    return std::to_string(static_cast<int>(type)) + ":" + value;
}

std::string describeInstruction(Quorvex::instruction::IInstructionData* data) {
    unsigned long length = 0;
    data->getType(nullptr, &length);
    std::string type(length, '\0');
    if (length == 0 || data->getType(type.data(), &length) != 0) {
        type = "?";
    } else {
        type.resize(length - 1);
    }
    const int32_t kind =
        data->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>("instructionClass", -1);
    std::string detail = encoded(type) + " " + std::to_string(kind);
    std::ifstream keys(ownPath() + ".keys");
    std::string key;
    while (std::getline(keys, key)) {
        if (!key.empty()) {
            detail += " " + key + "=" + valueText(data, key);
        }
    }
    return detail;
}

// ---- end of the instruction section

[[maybe_unused]] std::string nameOf(Aldrix::IAldrixUser* user,
                                    ErrorCode (Aldrix::IAldrixUser::*get)(char*, size_t*) const) {
    char text[256] = {};
    size_t len = sizeof(text);
    return (user->*get)(text, &len) == 0 ? std::string(text) : std::string("?");
}

class CTestPlugin : public Quorvex::IPlugin {
public:
    ErrorCode onInstructionArrived(Quorvex::instruction::IInstructionData* data) override {
        if (data == nullptr) {
            record("instruction");
            return Aldrix::ERR_INVALID_ARG;
        }
        record("instruction", describeInstruction(data));
        return ::access((ownPath() + ".fail").c_str(), F_OK) == 0 ? kInstructionFails : 0;
    }
    ErrorCode init() override {
        record("init");
        return 0;
    }
    ErrorCode start() override {
        record("start");
#ifdef PLUGIN_FAIL_START
        return kStartFails;
#else
        return 0;
#endif
    }
    ErrorCode stop() override {
        record("stop");
        return 0;
    }

    Aldrix::IAldrixUser* user = nullptr;  // kept, as a real plug-in keeps its user
};

[[maybe_unused]] CTestPlugin g_plugin;  // unused in the variant that exports nothing

}  // namespace

#ifndef PLUGIN_NO_EXPORT
ALDRIX_EXPORT ErrorCode createPlugin(Aldrix::IAldrixUser* user, Quorvex::IPlugin** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    record("createPlugin", nameOf(user, &Aldrix::IAldrixUser::getBusinessName) + "/" +
                               nameOf(user, &Aldrix::IAldrixUser::getUserName));
    if (g_plugin.user == nullptr) {
        user->addRef();
        g_plugin.user = user;
    }
    *out = &g_plugin;
    return 0;
}
#endif
