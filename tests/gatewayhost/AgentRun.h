// What the tests of the whole agent against the management-server stand-in share: the
// requests the stand-in recorded, their bodies as JSON, and a client of the agent's broadcast
// hub in the test process, as the agent's other processes hold one.
#pragma once

#include <json/json.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameworkUser.h"
#include "HttpsStandin.h"
#include "TestSupport.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

namespace gwhost {

// The requests the stand-in recorded for `path` ("/api/register"), oldest first.
inline std::vector<Json::Value> requestsTo(zqtest::HttpsStandin& server, const std::string& path) {
    std::vector<Json::Value> out;
    const Json::Value journal = server.journal();
    for (const Json::Value& request : journal) {
        if (request["path"].asString() == path) {
            out.push_back(request);
        }
    }
    return out;
}

// A request's body (gunzipped when it came gzip-encoded) as JSON; null when it does not parse.
inline Json::Value jsonBody(const Json::Value& request) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = zqtest::HttpsStandin::plainBody(request);
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// The wall clock in seconds, as the stand-in stamps its journal.
inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A client of the broadcast hub "zqagent" of the daemon staged in `dir`. The agent's processes
// find the hub's socket beside their executable; the test process is pointed at the same
// directory.
class HubClient {
public:
    explicit HubClient(const zqtest::TempDir& dir) {
        sys::systemobj::setSocketDirectories(dir.path() + "/", dir.file("sockets") + "/");
        m_client = zqtest::createThrough<Aldrix::rpc::IBroadcastManager>("rpc.IBroadcastManager");
    }
    ~HubClient() {
        if (m_client != nullptr) {
            m_client->uninit(zqtest::frameworkUser());
            m_client->release();
        }
    }
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    // Connects once the daemon's hub serves; whether it did within `timeout`.
    bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return m_client != nullptr &&
               zqtest::waitFor(
                   [this] {
                       return m_client->init(zqtest::frameworkUser(), false, "zqagent") == 0;
                   },
                   timeout, std::chrono::milliseconds(100));
    }
    Aldrix::ErrorCode send(int type, const char* text) {
        return m_client->sendBroadcast(zqtest::frameworkUser(),
                                       static_cast<Aldrix::rpc::BroadcastType>(type), text);
    }

private:
    Aldrix::rpc::IBroadcastManager* m_client = nullptr;
};

}  // namespace gwhost
