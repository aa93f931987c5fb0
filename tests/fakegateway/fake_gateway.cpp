// The fake gateway: one process-wide object whose life-cycle calls and indications are
// appended, one line each, to "gateway.calls" in the library's own directory.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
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

class FakeGateway : public gateway::IGatewayV3 {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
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
    ErrorCode getNetworkConfigInfos(Aldrix::IAldrixUser*, long long,
                                    Aldrix::IIntDataBundle**) override {
        return Aldrix::ERR_NOT_IMPL;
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
