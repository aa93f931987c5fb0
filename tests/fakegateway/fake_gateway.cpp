// The fake gateway: one process-wide object whose life-cycle calls and indications are
// appended, one line each, to "gateway.calls" in the library's own directory, and whose
// address table answers from a fixture beside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IGateway.h"

namespace {

using Aldrix::ErrorCode;

std::string besideMe(const char* name) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&besideMe), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + name;
}

void record(const std::string& line) {
    const int fd =
        ::open(besideMe("gateway.calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

bool told(const char* name) {
    return ::access(besideMe(name).c_str(), F_OK) == 0;
}

// --- The address table's answers, for the update core's tests ---------------------------
// "gateway.netconfig" beside the library holds "name=value" lines: "mode" (the deployment
// mode, a decimal number), "host" (the server host) and "fail" (a hexadecimal code
// getNetworkConfigInfos answers instead). Without the file the call is not implemented.
// Each call appends "<flags in hex>" to "gateway.netconfig.calls". "gateway.no_v3" beside the
// library makes queryInterface refuse "IGatewayV3".
struct NetConfigFixture {
    bool present = false;
    int32_t mode = 0;
    std::string host;
    ErrorCode fail = 0;
};

NetConfigFixture readNetConfigFixture() {
    NetConfigFixture f;
    const int fd = ::open(besideMe("gateway.netconfig").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return f;
    }
    f.present = true;
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (name == "mode") {
            f.mode = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        } else if (name == "host") {
            f.host = value;
        } else if (name == "fail") {
            f.fail = static_cast<ErrorCode>(std::strtoul(value.c_str(), nullptr, 16));
        }
    }
    return f;
}

ErrorCode answerNetConfig(Aldrix::IAldrixUser* user, long long flags,
                          Aldrix::IIntDataBundle** out) {
    if (user == nullptr || out == nullptr || flags == 0) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const NetConfigFixture f = readNetConfigFixture();
    if (!f.present) {
        return Aldrix::ERR_NOT_IMPL;
    }
    char hex[32];
    std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(flags));
    const int fd = ::open(besideMe("gateway.netconfig.calls").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string line = std::string(hex) + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    if (f.fail != 0) {
        return f.fail;
    }
    void* raw = nullptr;
    if (user->createAldrixInterface("aldrix.IIntDataBundle", &raw) != 0 || raw == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    auto* bundle = static_cast<Aldrix::IIntDataBundle*>(raw);
    const auto bits = static_cast<unsigned long long>(flags);
    if ((bits & gateway::NETCFG_DEPLOY_MODE) != 0) {
        bundle->putBundleValue(static_cast<long long>(gateway::NETCFG_DEPLOY_MODE),
                               Aldrix::VT_INT32, &f.mode, sizeof(f.mode), true);
    }
    if ((bits & gateway::NETCFG_MAIN_HOST) != 0 && !f.host.empty()) {
        bundle->putBundleValue(static_cast<long long>(gateway::NETCFG_MAIN_HOST), Aldrix::VT_UTF8,
                               f.host.c_str(), f.host.size() + 1, true);
    }
    *out = bundle;
    return 0;
}
// --- end of the address table's answers -------------------------------------------------

class FakeGateway : public gateway::IGatewayV3 {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    ErrorCode queryInterface(const char* name, void** out) override {
        if (name == nullptr || out == nullptr ||
            (std::strcmp(name, "IGatewayV3") == 0 && told("gateway.no_v3"))) {
            return Aldrix::ERR_NO_INTERFACE;
        }
        for (const char* known : {"IGateway", "IGatewayV2", "IGatewayV3", "IAldrixUnknown"}) {
            if (std::strcmp(name, known) == 0) {
                *out = static_cast<gateway::IGatewayV3*>(this);
                return 0;
            }
        }
        return Aldrix::ERR_NO_INTERFACE;
    }
    ErrorCode subscribeInstructCallback(gateway::IInstructionCallbackSink*) override { return 0; }
    ErrorCode removeInstructCallback(gateway::IInstructionCallbackSink*) override { return 0; }
    ErrorCode init() override {
        record("init");
        return told("gateway.init_fails") ? ErrorCode(Aldrix::ERR_GENERAL) : ErrorCode(0);
    }
    ErrorCode uninit() override { return 0; }
    ErrorCode start() override {
        record("start");
        return told("gateway.start_fails") ? ErrorCode(0xE0010016) : ErrorCode(0);
    }
    ErrorCode stop() override {
        record("stop");
        return 0;
    }
    ErrorCode reportData(int, const char*) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode simpleDownloadToFileA(const char*, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode simpleUploadFileA(const char*, const char*) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode indicate(int kind, void* data) override {
        std::string line = "indicate " + std::to_string(kind);
        if (data != nullptr) {
            line += " " + std::to_string(*static_cast<const uint32_t*>(data));
        }
        record(line);
        return 0;
    }
    ErrorCode finishTask(long long, long long, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode uploadFile(const char*, unsigned int, const Aldrix::IDataBundle*,
                         unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode simpleDownloadToFileV2(const char*, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode uploadFileV2(Aldrix::IAldrixUser*, const char*, const char*, const char*,
                           Aldrix::IDataBundle*, Aldrix::encoding::json::ISafeJsonValue**,
                           unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode reportDataV2(Aldrix::IAldrixUser*, const char*, int, const char*,
                           Aldrix::encoding::json::ISafeJsonValue**, unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode getNetworkConfigInfos(Aldrix::IAldrixUser* user, long long flags,
                                    Aldrix::IIntDataBundle** out) override {
        return answerNetConfig(user, flags, out);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ErrorCode createGateway(
    Aldrix::IAldrixUser* user, gateway::IGatewayV3** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    static FakeGateway s_gateway;
    *out = &s_gateway;
    return 0;
}
