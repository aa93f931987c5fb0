// Broadcast commands from a peer, as the hub and the clients read them: any bytes parse or
// are refused without harm, the types and the detail decode, and a reply carrying the
// peer's uuid reads back as the same uuid.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packages/aldrix/CAldrix.h"
#include "packages/rpc/BroadcastProtocol.h"

namespace {

// Kept for the process's life, as an executable keeps its user.
Aldrix::IAldrixUser* g_user = nullptr;

bool startFramework() {
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &g_user);
    return Aldrix::CAldrix::instance()->superUser() != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Aldrix::rpc::broadcast;
    static const bool started = startFramework();
    if (!started)
        std::abort();
    Command c = parse(data, size);
    if (!c.parsed)
        return 0;
    std::vector<int32_t> types = splitTypes(c.types);
    (void)types;
    std::string text = decodeDetail(c.detail);
    (void)text;
    if (c.hasUuid && c.uuid.find('\0') == std::string::npos) {
        std::string r = withNul(reply(c.uuid, -536805364));
        Command back = parse(r.data(), r.size());
        if (!back.parsed || back.uuid != c.uuid)
            std::abort();
    }
    return 0;
}
