// The service daemon with the real, signed gateway killed (SIGKILL) at the moments it replaces
// gateway.xml, the machine identifier file and the urgent-hotfix parameter file, and while a
// registration or a status report is on its way to the management-server stand-in. After
// every kill the files are whole and the next start goes on with the same identity.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AgentRun.h"
#include "GatewayFixture.h"
#include "StagedDaemon.h"
#include "TestSupport.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"

namespace fs = std::filesystem;

namespace {

using gwhost::jsonBody;
using gwhost::logs;
using gwhost::requestsTo;

constexpr char kUmidDir[] = "etc-upper/clsid.zq.id/CA3A6A79-120A-49F7-B811-536F7F8F9FA8";
constexpr char kUmidName[] = "70035E785CDD.dat";
constexpr int kKilled = 128 + SIGKILL;

// Where a save is caught: its temporary file just made (the write under way), or the name
// just replaced (before the directory is synced).
enum class Stage { TempMade, Replaced };

// Watches one directory for a save of one file reaching a stage. Made before the daemon
// starts, so no event is missed.
class SaveWatch {
public:
    SaveWatch(const std::string& dir, const std::string& name, Stage stage)
        : m_name(name), m_stage(stage) {
        fs::create_directories(dir);
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0) {
            ::inotify_add_watch(m_fd, dir.c_str(),
                                stage == Stage::TempMade ? IN_CREATE : IN_MOVED_TO);
        }
    }
    ~SaveWatch() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    // Whether the save reached the stage within `timeout`.
    bool wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        alignas(inotify_event) char buffer[8192];
        while (m_fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (m_stage == Stage::TempMade ? name.rfind("." + m_name + ".", 0) == 0
                                               : name == m_name) {
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    std::string m_name;
    Stage m_stage;
    int m_fd = -1;
};

// Runs the calling thread ahead of ordinary processes while it lives, so the kill follows the
// save's event at once even on a busy host; children started meanwhile run ordinarily.
class Prompt {
public:
    Prompt() {
        sched_param p{};
        p.sched_priority = 1;
        m_raised = ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
    }
    ~Prompt() {
        if (m_raised) {
            sched_param p{};
            ::sched_setscheduler(0, SCHED_OTHER, &p);
        }
    }
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

private:
    bool m_raised = false;
};

// The daemon's files and identity as the test follows them across the kills.
struct Agent {
    zqtest::TempDir dir;
    std::string exe;
    std::string umid;  // once the identifier file first held one
    std::string uuid;  // once a registration carried one

    std::string gatewayXml() const { return dir.file("framework/gateway.xml"); }
    std::string umidFile() const { return dir.file(std::string(kUmidDir) + "/" + kUmidName); }
    std::string hotfixFile() const { return dir.file("data/param/urgentHotfixParam"); }
};

// Whether daemon process `pid` logged a line holding `text` (the tree's logs keep the lines
// of every earlier run).
bool loggedBy(const Agent& agent, pid_t pid, const std::string& text) {
    const std::string all = logs(agent.dir);
    const std::string mark = " [" + std::to_string(pid) + "]-";
    size_t at = 0;
    while ((at = all.find(text, at)) != std::string::npos) {
        const size_t lineStart = all.rfind('\n', at);
        const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (all.substr(from, at - from).find(mark) != std::string::npos) {
            return true;
        }
        at += text.size();
    }
    return false;
}

// A <config name= value=/> value of gateway.xml; "" when absent.
std::string configValue(const std::string& text, const std::string& name) {
    std::smatch m;
    const std::regex pattern("<config name=\"" + name + "\" value=\"([^\"]*)\"");
    return std::regex_search(text, m, pattern) ? m[1].str() : std::string();
}

// A file's JSON; null when it does not parse.
Json::Value jsonFile(const std::string& path) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(zqtest::readFile(path));
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// The files the daemon replaces are whole: gateway.xml parses with its key, the identifier
// file holds one identifier that never changes once written, the urgent-hotfix file is an
// object naming that identifier; and the temporary files a kill left behind show no more
// than the files they were to replace.
void expectFilesWhole(Agent& agent, const std::string& when) {
    SCOPED_TRACE(when);
    using namespace Aldrix::encoding::xml;
    SafeXmlDocumentPtr doc =
        loadSafeXMLFile(zqtest::frameworkUser(), agent.gatewayXml().c_str(), XmlType_Plain);
    ASSERT_TRUE(doc) << zqtest::readFile(agent.gatewayXml());
    EXPECT_TRUE(getRootNode(doc.get(), "gateway"));
    const std::string xml = zqtest::readFile(agent.gatewayXml());
    EXPECT_EQ(configValue(xml, "key"), "enrol-key-1") << xml;
    EXPECT_EQ(configValue(xml, "heartInterval"), "180") << xml;

    std::error_code ec;
    if (fs::exists(agent.umidFile(), ec)) {
        const Json::Value umid = jsonFile(agent.umidFile());
        ASSERT_TRUE(umid.isObject()) << zqtest::readFile(agent.umidFile());
        const std::string value = umid["UM"].asString();
        EXPECT_EQ(value.size(), 36u);
        if (agent.umid.empty()) {
            agent.umid = value;
        }
        EXPECT_EQ(value, agent.umid);
    } else {
        EXPECT_TRUE(agent.umid.empty()) << "the identifier file went away";
    }
    if (fs::exists(agent.hotfixFile(), ec)) {
        const Json::Value hotfix = jsonFile(agent.hotfixFile());
        ASSERT_TRUE(hotfix.isObject()) << zqtest::readFile(agent.hotfixFile());
        EXPECT_EQ(hotfix["umid"].asString(), agent.umid);
        if (!agent.uuid.empty()) {
            EXPECT_EQ(hotfix["uuid"].asString(), agent.uuid);
        }
    }

    const std::pair<std::string, std::string> saved[] = {
        {"framework", "gateway.xml"}, {kUmidDir, kUmidName}, {"data/param", "urgentHotfixParam"}};
    for (const auto& file : saved) {
        const std::string target = agent.dir.file(file.first + "/" + file.second);
        for (const auto& e : fs::directory_iterator(agent.dir.file(file.first), ec)) {
            const std::string name = e.path().filename().string();
            struct stat left {};
            struct stat kept {};
            if (name.rfind("." + file.second + ".", 0) == 0 &&
                ::stat(e.path().c_str(), &left) == 0 && ::stat(target.c_str(), &kept) == 0) {
                EXPECT_EQ(left.st_mode & 07777 & ~kept.st_mode, 0u) << e.path();
            }
        }
    }
}

// Starts the daemon and kills it the moment the save of `name` in `dirName` reaches `stage`
// (or after `timeout`); whether the save was caught.
bool killAtSave(Agent& agent, const std::string& dirName, const std::string& name, Stage stage,
                std::chrono::seconds timeout = std::chrono::seconds(15)) {
    SaveWatch watch(agent.dir.file(dirName), name, stage);
    Prompt prompt;
    const pid_t pid = gwhost::startWithPrivateEtc(agent.dir, agent.exe);
    const bool caught = watch.wait(timeout);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(zqtest::waitExit(pid), kKilled);
    return caught;
}

// Every registration the stand-in saw names one uuid and one umid, those the agent keeps;
// no enrolment came after the first registration.
void expectOneIdentity(zqtest::HttpsStandin& server, Agent& agent) {
    const std::vector<Json::Value> journal = [&] {
        std::vector<Json::Value> all;
        for (const Json::Value& r : server.journal()) {
            all.push_back(r);
        }
        return all;
    }();
    bool registered = false;
    for (const Json::Value& request : journal) {
        const std::string path = request["path"].asString();
        if (path == "/api/keyMapped") {
            EXPECT_FALSE(registered) << "enrolled again after registering";
        }
        if (path != "/api/register") {
            continue;
        }
        registered = true;
        const Json::Value body = jsonBody(request);
        if (agent.uuid.empty()) {
            agent.uuid = body["uuid"].asString();
        }
        EXPECT_EQ(body["uuid"].asString(), agent.uuid);
        EXPECT_FALSE(agent.uuid.empty());
        EXPECT_EQ(body["umid"].asString(), agent.umid);
        // Until the server accepted one, registrations carry the enrolled group and workspace.
        if (body.isMember("group_id") || body.isMember("workplace_id")) {
            EXPECT_EQ(body["group_id"].asInt(), 7) << body;
            EXPECT_EQ(body["workplace_id"].asInt(), 3) << body;
        }
    }
}

// The temporary files below the test directory.
std::vector<std::string> temporaries(const Agent& agent) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(agent.dir.path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

TEST(DaemonKilled, MidSaveAndMidReportTheFilesStayWholeAndTheIdentityStays) {
    GWHOST_SKIP_WITHOUT_DAEMON();
    zqtest::HttpsStandin& server = gwtest::standin();
    ASSERT_GT(server.port("https"), 0);
    ASSERT_TRUE(server.reset());
    // Each enrolment hands out a new uuid: an agent that enrolled twice would show it.
    for (int i = 1; i <= 20; ++i) {
        Json::Value reply;
        reply["status"] = 200;
        reply["body"] =
            "{\"code\":0,\"data\":{\"client_name\":\"Tenant\",\"group_id\":7,\"workplace_id\":3,"
            "\"uuid\":\"enrolled-uuid-" +
            std::to_string(i) + "\",\"product_name\":\"Korvane Agent\"}}";
        ASSERT_TRUE(server.queueReply("/api/keyMapped", reply));
    }

    Agent agent;
    agent.exe = gwhost::stageDaemon(agent.dir, zqtest::testPath("ZQ_STAGED_CLOUDGATE"));
    // No host (filled in at the first start), no identity yet (enrolled with the key).
    ASSERT_TRUE(gwtest::stageGatewayInstall(agent.dir.path(), server,
                                            {{"heartInterval", "180"},
                                             {"heartUrl", server.url("https", "/api/heart")},
                                             {"host", ""},
                                             {"key", "enrol-key-1"},
                                             {"uuid", ""},
                                             {"clientName", ""},
                                             {"productName", ""},
                                             {"initial_groupid", ""},
                                             {"initial_workspaceid", ""}}));
    ::chmod(agent.gatewayXml().c_str(), 0600);

    // The saves in the order a first start makes them; each kill lands in one of them, and the
    // next start makes the saves that did not finish again.
    struct Round {
        const char* dir;
        const char* name;
        Stage stage;
        const char* what;
    };
    const Round rounds[] = {
        {"framework", "gateway.xml", Stage::TempMade, "gateway.xml: host being filled in"},
        {"framework", "gateway.xml", Stage::Replaced, "gateway.xml: host just filled in"},
        {kUmidDir, kUmidName, Stage::TempMade, "identifier being written"},
        {kUmidDir, kUmidName, Stage::Replaced, "identifier just written"},
        {"framework", "gateway.xml", Stage::TempMade, "gateway.xml: enrolled identity"},
        {"data/param", "urgentHotfixParam", Stage::TempMade, "urgent-hotfix file being written"},
        {"data/param", "urgentHotfixParam", Stage::Replaced, "urgent-hotfix file just written"},
    };
    // A kill may land a moment late and let a save finish that the next round meant to
    // catch; that round then catches the next save of the file or none.
    std::set<std::string> caught;
    int midSave = 0;
    for (const Round& round : rounds) {
        if (killAtSave(agent, round.dir, round.name, round.stage)) {
            caught.insert(round.name);
        }
        for (const std::string& t : temporaries(agent)) {
            midSave += t.find("/." + std::string(round.name) + ".") != std::string::npos ? 1 : 0;
        }
        expectFilesWhole(agent, round.what);
    }
    // How often the kills landed mid-save depends on the host's load: told, not required.
    RecordProperty("files_caught", static_cast<int>(caught.size()));
    RecordProperty("kills_mid_save", midSave);
    const std::string xml = zqtest::readFile(agent.gatewayXml());
    EXPECT_FALSE(configValue(xml, "host").empty()) << xml;

    // Killed while the registration waits for its reply.
    {
        Json::Value slow;
        slow["status"] = 200;
        slow["body"] = "{\"code\":0,\"data\":{}}";
        slow["delay"] = 30;
        ASSERT_TRUE(server.queueReply("/api/register", slow));
        const pid_t pid = gwhost::startWithPrivateEtc(agent.dir, agent.exe);
        EXPECT_TRUE(zqtest::waitFor([&] { return !requestsTo(server, "/api/register").empty(); },
                                    std::chrono::seconds(30), std::chrono::milliseconds(20)))
            << logs(agent.dir);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(zqtest::waitExit(pid), kKilled);
        expectOneIdentity(server, agent);
        expectFilesWhole(agent, "registration in flight");
    }

    // Killed while a status report waits for its reply: the server had the whole report.
    {
        const pid_t pid = gwhost::startWithPrivateEtc(agent.dir, agent.exe);
        ASSERT_TRUE(zqtest::waitFor(
            [&] {
                return loggedBy(agent, pid, "再次注册广播消息[4,5,]成功") &&
                       requestsTo(server, "/api/register").size() >= 2;
            },
            std::chrono::seconds(40), std::chrono::milliseconds(100)))
            << logs(agent.dir);
        Json::Value slow;
        slow["status"] = 200;
        slow["body"] = "{\"code\":0}";
        slow["delay"] = 30;
        ASSERT_TRUE(server.queueReply("/api/statusReport", slow));
        {
            gwhost::HubClient hub(agent.dir);
            ASSERT_TRUE(hub.connect()) << logs(agent.dir);
            ASSERT_EQ(hub.send(5, "{\"status\":\"in-flight\"}"), 0u);
        }
        EXPECT_TRUE(
            zqtest::waitFor([&] { return !requestsTo(server, "/api/statusReport").empty(); },
                            std::chrono::seconds(30), std::chrono::milliseconds(20)))
            << logs(agent.dir);
        ::kill(pid, SIGKILL);
        EXPECT_EQ(zqtest::waitExit(pid), kKilled);
        const std::vector<Json::Value> posts = requestsTo(server, "/api/statusReport");
        ASSERT_EQ(posts.size(), 1u);
        const Json::Value body = jsonBody(posts[0]);
        EXPECT_EQ(body["status"].asString(), "in-flight");
        expectOneIdentity(server, agent);
        EXPECT_EQ(body["umid"].asString(), agent.umid);
        EXPECT_EQ(body["uuid"].asString(), agent.uuid);
        expectFilesWhole(agent, "status report in flight");
    }

    // The next start, over whatever the kills left behind, registers with the same identity
    // and reports again.
    const pid_t pid = gwhost::startWithPrivateEtc(agent.dir, agent.exe);
    const size_t registrations = requestsTo(server, "/api/register").size();
    ASSERT_TRUE(zqtest::waitFor(
        [&] {
            return requestsTo(server, "/api/register").size() > registrations &&
                   loggedBy(agent, pid, "再次注册广播消息[4,5,]成功");
        },
        std::chrono::seconds(40), std::chrono::milliseconds(100)))
        << logs(agent.dir);
    expectOneIdentity(server, agent);
    {
        gwhost::HubClient hub(agent.dir);
        ASSERT_TRUE(hub.connect()) << logs(agent.dir);
        ASSERT_EQ(hub.send(5, "{\"status\":\"after\"}"), 0u);
    }
    EXPECT_TRUE(zqtest::waitFor(
        [&] { return loggedBy(agent, pid, "agentStatus上报[{\"status\":\"after\"}]，结果[0x0]"); },
        std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << logs(agent.dir);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(zqtest::waitExit(pid), 255);
    expectFilesWhole(agent, "after the last run");
    // gateway.xml holds the identity registered with; the next start swept away the
    // temporary files of the killed saves.
    const std::string finalXml = zqtest::readFile(agent.gatewayXml());
    EXPECT_EQ(configValue(finalXml, "uuid"), agent.uuid) << finalXml;
    EXPECT_EQ(configValue(finalXml, "initial_groupid"), "7") << finalXml;
    EXPECT_EQ(configValue(finalXml, "initial_workspaceid"), "3") << finalXml;
    for (const std::string& t : temporaries(agent)) {
        for (const char* name : {"/.gateway.xml.", "/.70035E785CDD.dat.", "/.urgentHotfixParam."}) {
            EXPECT_EQ(t.find(name), std::string::npos) << t;
        }
    }
}

}  // namespace
