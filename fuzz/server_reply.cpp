// Replies of the management server as the gateway reads them. The pull and report readers: an
// accepted pull reply always yields content that parses back to itself, and a report reply is
// always judged one of three ways. And the replies the gateway's core reads inline: the input
// is handed, through the gateway's transport seam, as the reply to a registration, an
// enrolment or a heartbeat of the real core, whose pauses pass on its clock seam without
// waiting (nothing else replaced); nothing it holds may throw out of the core or take an
// identity text that fails its check.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "BaseGatewayCore.h"
#include "CJsonHelper.h"
#include "CUMid.h"
#include "GatewayEnvironment.h"
#include "GlobalHelper.h"
#include "ServerReply.h"
#include "core/GatewaySchedule.h"
#include "core/IdentityTexts.h"
#include "support/FuzzFramework.h"

namespace {

void checkContent(const gateway::PullReply& reply, bool object) {
    if (!reply.wellFormed) {
        return;
    }
    Json::Value again;
    if (reply.content.empty() || reply.content.back() != '\n' ||
        !gateway::CJsonHelper::LoadJson(reply.content, again) ||
        (object ? !again.isObject() : !again.isArray())) {
        std::abort();
    }
}

// What the fake server answers to every request of the core.
std::string g_reply;

Aldrix::ErrorCode fuzzServer(gateway::NetDataItem&, gateway::NetDataOut& result) {
    result.lHttpCode = 200;
    result.nCurlCode = 0;
    result.strResponse = g_reply;
    return Aldrix::ALDRIX_OK;
}

// The core's clock: its pauses (the strategy pull's retry above all) move the time on at
// once, so an input costs what the core does with it, not what it waits.
class InstantClock final : public gateway::GatewayClock {
public:
    int64_t nowSeconds() override { return m_now; }
    void waitFor(std::condition_variable&, std::unique_lock<std::mutex>&,
                 uint64_t seconds) override {
        m_now += static_cast<int64_t>(seconds);
    }
    void sleepSeconds(uint64_t seconds) override { m_now += static_cast<int64_t>(seconds); }
    bool running() override { return true; }

private:
    // Only the harness's thread drives the core.
    int64_t m_now = 1700000000;
};

// An install directory of its own for the core, made once per process.
const std::string& installDir() {
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zqfuzz-reply-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(installDir()).parent_path(), ec);
        });
        return new std::string(pattern + "/inst/");
    }();
    return *dir;
}

const char kGatewayXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gateway>\n<configs>\n"
    "<config name=\"host\" value=\"127.0.0.1\"/>\n"
    "<config name=\"uuid\" value=\"fuzz-uuid\"/>\n"
    "<config name=\"clientName\" value=\"Tenant\"/>\n"
    "<config name=\"productName\" value=\"Product\"/>\n"
    "<config name=\"key\" value=\"FUZZ-KEY-0001\"/>\n"
    "<config name=\"registerUrl\" value=\"https://127.0.0.1:1/api/register\"/>\n"
    "<config name=\"heartUrl\" value=\"https://127.0.0.1:1/api/heart\"/>\n"
    "<config name=\"keyMappedUrl\" value=\"https://127.0.0.1:1/api/keyMapped\"/>\n"
    "</configs>\n</gateway>\n";

gateway::BaseGatewayCore* startCore() {
    Aldrix::IAldrixUser* user = zqfuzz::frameworkUser();
    const std::string& install = installDir();
    const std::string root = std::filesystem::path(install).parent_path().parent_path().string();
    std::filesystem::create_directories(install + "framework");
    std::ofstream(install + "framework/gateway.xml") << kGatewayXml;
    Aldrix::CAldrix::instance()->m_bundleDir = root + "/bundle/";
    static InstantClock clock;
    gateway::GatewaySeams seams;
    seams.clock = &clock;
    seams.identifierRoot = root + "/root";
    seams.installDir = install;
    gateway::GatewayEnvironment::process().use(seams);
    gateway::BaseGatewayCore* core = gateway::BaseGatewayCore::instance();
    if (gateway::GlobalHelper::instance()->init(user) != Aldrix::ALDRIX_OK) {
        std::abort();
    }
    gateway::GlobalHelper::setSleeper([](unsigned long) {});
    gateway::GlobalHelper::setTransport(&fuzzServer);
    core->init(nullptr);
    return core;
}

// The identity the core holds, as the next attempt starts from it.
const gateway::GatewayIdentity kStart = {"fuzz-uuid", "umid-0", "Tenant", "Product"};

void checkIdentity(const gateway::GatewayIdentity& id) {
    if (!id.uuid.empty() && !gateway::isValidUuidText(id.uuid)) {
        std::abort();
    }
    if (!gateway::isValidNameText(id.clientName) || !gateway::isValidNameText(id.productName)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkContent(gateway::readStrategyReply(text), true);
    checkContent(gateway::readTaskReply(text), false);
    std::string code;
    const Aldrix::ErrorCode rc = gateway::judgeReportReply(text, &code);
    if (rc != 0 && rc != 0xE0010000 && rc != 0xE0011313) {
        std::abort();
    }

    // The same bytes as the answer to one of the core's own requests; the input's length
    // picks which, so every seed reaches each of them as it grows.
    static gateway::BaseGatewayCore* core = startCore();
    g_reply = text;
    gateway::GatewayIdentity start = kStart;
    switch (size % 3) {
        case 0:
            core->setIdentity(start);
            (void)core->_register();
            break;
        case 1:
            start.uuid.clear();  // no uuid yet: the key is traded for one first
            core->setIdentity(start);
            (void)core->_register();
            break;
        default:
            core->setIdentity(start);
            (void)core->_heartBeat();
            break;
    }
    checkIdentity(core->identity());
    return 0;
}
