// The fake gateway: one process-wide object whose life-cycle calls and indications are
// appended, one line each, to "gateway.calls" in the library's own directory, and whose
// address table answers from a fixture beside it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// ---- Instructions: the subscribed sinks, and instruction lists handed to them on request.
//
// subscribeInstructCallback and removeInstructCallback are recorded as "subscribe" and
// "remove"; "gateway.subscribe_fails" beside the library makes a subscription fail
// ("subscribe failed", 0xE0010000). A file "gateway.push" put beside the library (written under
// another name and renamed in) is taken by a watcher thread, which hands its instructions as
// one list to every subscribed sink and then records "pushed <count>". The file holds, for
// each instruction, a line "<type length> <content length>" followed by exactly that many
// bytes of type and then of content (either may be empty).

class FakeInstruction final : public gateway::IInstruction {
public:
    FakeInstruction(std::string type, std::string content)
        : m_type(std::move(type)), m_content(std::move(content)) {}
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode getType(char* buffer, size_t* length) override {
        return copyOut(m_type, buffer, length);
    }
    ErrorCode getContent(char* buffer, size_t* length) override {
        return copyOut(m_content, buffer, length);
    }

private:
    static ErrorCode copyOut(const std::string& text, char* buffer, size_t* length) {
        if (length == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        if (buffer == nullptr || *length <= text.size()) {
            *length = text.size() + 1;
            return Aldrix::ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *length = text.size() + 1;
        return 0;
    }
    std::string m_type;
    std::string m_content;
};

// The push file's instructions; false when it is not in the format above.
bool parsePush(const std::string& data, std::vector<FakeInstruction>& out) {
    size_t at = 0;
    while (at < data.size()) {
        const size_t eol = data.find('\n', at);
        if (eol == std::string::npos) {
            return false;
        }
        std::istringstream line(data.substr(at, eol - at));
        size_t typeLength = 0;
        size_t contentLength = 0;
        if (!(line >> typeLength >> contentLength)) {
            return false;
        }
        at = eol + 1;
        if (data.size() - at < typeLength || data.size() - at - typeLength < contentLength) {
            return false;
        }
        out.emplace_back(data.substr(at, typeLength), data.substr(at + typeLength, contentLength));
        at += typeLength + contentLength;
    }
    return true;
}

class InstructionSinks {
public:
    ErrorCode subscribe(gateway::IInstructionCallbackSink* sink) {
        if (sink == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        if (told("gateway.subscribe_fails")) {
            record("subscribe failed");
            return Aldrix::ERR_GENERAL;
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) {
                return Aldrix::ERR_GENERAL;
            }
            sink->addRef();
            m_sinks.push_back(sink);
            if (!m_watching) {
                m_watching = true;
                std::thread([this] { watch(); }).detach();
            }
        }
        record("subscribe");
        return 0;
    }
    ErrorCode remove(gateway::IInstructionCallbackSink* sink) {
        if (sink == nullptr) {
            return Aldrix::ERR_INVALID_ARG;
        }
        size_t removed = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const auto end = std::remove(m_sinks.begin(), m_sinks.end(), sink);
            removed = static_cast<size_t>(std::distance(end, m_sinks.end()));
            m_sinks.erase(end, m_sinks.end());
        }
        for (size_t i = 0; i < removed; ++i) {
            sink->release();
        }
        record("remove");
        return 0;
    }

private:
    // Lives as long as the process, as the gateway does.
    void watch() {
        const std::string push = besideMe("gateway.push");
        const std::string taking = push + ".taking";
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::rename(push.c_str(), taking.c_str()) != 0) {
                continue;
            }
            std::ifstream in(taking, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            in.close();
            ::unlink(taking.c_str());
            std::vector<FakeInstruction> list;
            if (!parsePush(data, list)) {
                record("push malformed");
                continue;
            }
            std::vector<gateway::IInstruction*> pointers;
            for (FakeInstruction& each : list) {
                pointers.push_back(&each);
            }
            std::vector<gateway::IInstructionCallbackSink*> sinks;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                sinks = m_sinks;
                for (gateway::IInstructionCallbackSink* s : sinks) {
                    s->addRef();
                }
            }
            for (gateway::IInstructionCallbackSink* s : sinks) {
                s->indicate(pointers.size(), pointers.data());
                s->release();
            }
            record("pushed " + std::to_string(list.size()));
        }
    }

    std::mutex m_lock;
    std::vector<gateway::IInstructionCallbackSink*> m_sinks;
    bool m_watching = false;
};

InstructionSinks& sinks() {
    static InstructionSinks* s = new InstructionSinks();
    return *s;
}

// ---- end of the instruction section

// --- The address table's answers, for the update core's tests ---------------------------
// "gateway.netconfig" beside the library holds "name=value" lines: "mode" (the deployment
// mode, a decimal number), "host" (the server host), "protocol" (the console's address) and
// "fail" (a hexadecimal code getNetworkConfigInfos answers instead). Without the file the call
// is not implemented.
// Each call appends "<flags in hex>" to "gateway.netconfig.calls". "gateway.no_v3" beside the
// library makes queryInterface refuse "IGatewayV3".
struct NetConfigFixture {
    bool present = false;
    int32_t mode = 0;
    std::string host;
    std::string protocol;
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
        } else if (name == "protocol") {
            f.protocol = value;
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
    if ((bits & gateway::NETCFG_PROTOCOL) != 0 && !f.protocol.empty()) {
        bundle->putBundleValue(static_cast<long long>(gateway::NETCFG_PROTOCOL), Aldrix::VT_UTF8,
                               f.protocol.c_str(), f.protocol.size() + 1, true);
    }
    *out = bundle;
    return 0;
}
// --- end of the address table's answers -------------------------------------------------
// ---- Report calls: reportData, finishTask and uploadFile.
//
// Each call is appended to "gateway.reports" beside the library as one line:
//   reportData <type> <result> <monotonic ms> <text>
//   finishTask <task id> <status> <result> <monotonic ms> <detail>
//   uploadFile <id> <time-out> <result> <monotonic ms> <path>
// where the text is escaped (backslash, line feed and carriage return as \\, \n, \r).
// What a call answers comes from "gateway.script" beside the library, read at every call; its
// line for the call decides:
//   <call> ok                  answers 0
//   <call> fail <code>         answers <code> (decimal or 0x...)
//   <call> fail <code> <n>     answers <code> to the next n calls, then 0; the count starts
//                              over whenever the script's text changes
//   <call> hang                waits (at most two minutes) until the line says something else;
//                              "hang <call>" is recorded when the wait begins
// A call without a line answers 0xE0010001, as the gateway stand-in always did.

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        switch (*p) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += *p;
        }
    }
    return out;
}

long long monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void recordReport(const std::string& line) {
    const int fd = ::open(besideMe("gateway.reports").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string readScript() {
    std::string text;
    const int fd = ::open(besideMe("gateway.script").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The words of the script's line for `call` (empty when there is none).
std::vector<std::string> scriptLine(const std::string& script, const char* call) {
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) {
            w.push_back(word);
        }
        if (!w.empty() && w[0] == call) {
            return w;
        }
    }
    return {};
}

// The answer the script gives to one call of `call`.
ErrorCode scripted(const char* call) {
    static std::mutex s_lock;
    static std::map<std::string, std::pair<std::string, unsigned long>> s_failures;
    const long long giveUp = monotonicMs() + 120000;
    std::vector<std::string> words;
    std::string script;
    bool hanging = false;
    while (true) {
        script = readScript();
        words = scriptLine(script, call);
        if (words.size() < 2 || words[1] != "hang" || monotonicMs() > giveUp) {
            break;
        }
        if (!hanging) {
            hanging = true;
            recordReport(std::string("hang ") + call);
        }
        ::usleep(5000);
    }
    if (words.size() < 2) {
        return Aldrix::ERR_NOT_IMPL;
    }
    if (words[1] != "fail" || words.size() < 3) {
        return 0;
    }
    const ErrorCode code = static_cast<ErrorCode>(std::strtoul(words[2].c_str(), nullptr, 0));
    if (words.size() < 4) {
        return code;
    }
    const unsigned long times = std::strtoul(words[3].c_str(), nullptr, 0);
    std::lock_guard<std::mutex> hold(s_lock);
    auto& state = s_failures[call];
    if (state.first != script) {
        state = {script, 0};
    }
    if (state.second < times) {
        ++state.second;
        return code;
    }
    return 0;
}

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
    ErrorCode subscribeInstructCallback(gateway::IInstructionCallbackSink* sink) override {
        return sinks().subscribe(sink);
    }
    ErrorCode removeInstructCallback(gateway::IInstructionCallbackSink* sink) override {
        return sinks().remove(sink);
    }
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
    ErrorCode reportData(int type, const char* text) override {
        const ErrorCode rc = scripted("reportData");
        recordReport("reportData " + std::to_string(type) + " " + std::to_string(rc) + " " +
                     std::to_string(monotonicMs()) + " " + escaped(text));
        return rc;
    }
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
    ErrorCode finishTask(long long taskId, long long status, const char* detail) override {
        const ErrorCode rc = detail == nullptr ? Aldrix::ERR_INVALID_ARG : scripted("finishTask");
        recordReport("finishTask " + std::to_string(taskId) + " " + std::to_string(status) + " " +
                     std::to_string(rc) + " " + std::to_string(monotonicMs()) + " " +
                     escaped(detail));
        return rc;
    }
    ErrorCode uploadFile(const char* path, unsigned int id, const Aldrix::IDataBundle* params,
                         unsigned int timeOut) override {
        const ErrorCode rc =
            path == nullptr || params == nullptr ? Aldrix::ERR_INVALID_ARG : scripted("uploadFile");
        recordReport("uploadFile " + std::to_string(id) + " " + std::to_string(timeOut) + " " +
                     std::to_string(rc) + " " + std::to_string(monotonicMs()) + " " +
                     escaped(path));
        return rc;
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

// An object of an older gateway: no address table. "gateway.not_v3" beside the library makes
// createGateway hand it out, typed as the newer interface as the export's signature says.
class OlderGateway : public gateway::IGateway {
public:
    uint32_t addRef() override { return 20000; }
    uint32_t release() override { return 20000; }
    ErrorCode queryInterface(const char*, void**) override { return Aldrix::ERR_NO_INTERFACE; }
    ErrorCode subscribeInstructCallback(gateway::IInstructionCallbackSink*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode removeInstructCallback(gateway::IInstructionCallbackSink*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode init() override { return 0; }
    ErrorCode uninit() override { return 0; }
    ErrorCode start() override { return 0; }
    ErrorCode stop() override { return 0; }
    ErrorCode reportData(int, const char*) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode simpleDownloadToFileA(const char*, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode simpleUploadFileA(const char*, const char*) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode indicate(int, void*) override { return Aldrix::ERR_NOT_IMPL; }
    ErrorCode finishTask(long long, long long, const char*) override {
        return Aldrix::ERR_NOT_IMPL;
    }
    ErrorCode uploadFile(const char*, unsigned int, const Aldrix::IDataBundle*,
                         unsigned int) override {
        return Aldrix::ERR_NOT_IMPL;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ErrorCode createGateway(
    Aldrix::IAldrixUser* user, gateway::IGatewayV3** out) {
    if (user == nullptr || out == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    if (told("gateway.not_v3")) {
        static OlderGateway s_older;
        record("created older");
        *out = reinterpret_cast<gateway::IGatewayV3*>(static_cast<gateway::IGateway*>(&s_older));
        return 0;
    }
    static FakeGateway s_gateway;
    *out = &s_gateway;
    return 0;
}
