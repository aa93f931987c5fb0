// An install tree for whole channel update runs: the zqHelper driver (tests/zqhelper/
// update_driver.cpp) beside libAldrix, the plug-in host with a module configuration of the
// case's, the real update core and gateway (its addresses naming the HTTPS stand-in, whose CA
// is the tree's "framework/cacert.pem"), the guard's stub, a signed and an unsigned program
// for the second stage, and the service daemon's stand-in listening in the tree. The stand-in
// serves the management APIs from its queues (or its defaults) and the cabinets the case made
// with gcab.
#pragma once

#include <json/json.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataFilePack.h"
#include "HelperTreeSupport.h"
#include "HttpsStandin.h"
#include "TestSupport.h"

namespace updrun {

namespace fs = std::filesystem;

// The management server, shared by the cases of one program.
inline zqtest::HttpsStandin& server() {
    static zqtest::HttpsStandin s_standin;
    static bool s_started = [] {
        std::string error;
        const bool ok = s_standin.start(&error, true);
        if (!ok) {
            ADD_FAILURE() << "stand-in: " << error;
        }
        return ok;
    }();
    (void)s_started;
    return s_standin;
}

using zqhtree::compact;
using zqhtree::parse;

// The POSTs the stand-in recorded for "/api/<name>", oldest first, as parsed bodies.
inline std::vector<Json::Value> posts(const std::string& name) {
    std::vector<Json::Value> out;
    for (const Json::Value& r : server().journal()) {
        if (r["method"].asString() == "POST" && r["path"].asString() == "/api/" + name) {
            out.push_back(r);
        }
    }
    return out;
}

inline std::string hexDigest(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[out[i] >> 4];
        text += kHex[out[i] & 15];
    }
    return text;
}

// The module configuration of the plug-in host: channel "program" (unless `noProgram`; and
// "virus"); business modules "base", "edr" and "pchcore" (and "hips"), and "tool", whose
// description is empty.
inline std::string hostConfig(bool twoChannels, bool hips = false, bool noProgram = false) {
    return std::string("<?xml version=\"1.0\"?>\n<quorvex>\n<configs/>\n<channel_configs>\n") +
           (noProgram ? "" : " <channel name=\"program\" desp=\"p\" forceUpd=\"1\"/>\n") +
           (twoChannels ? " <channel name=\"virus\" desp=\"v\" forceUpd=\"0\"/>\n" : "") +
           "</channel_configs>\n<mod_configs>\n"
           " <mod name=\"base\" desp=\"b\" depends=\"\"/>\n"
           " <mod name=\"edr\" desp=\"e\" depends=\"base\"/>\n"
           " <mod name=\"tool\" desp=\"\" depends=\"\"/>\n"
           " <mod name=\"pchcore\" desp=\"u\" depends=\"\"/>\n" +
           (hips ? " <mod name=\"hips\" desp=\"h\" depends=\"base\"/>\n" : "") +
           "</mod_configs>\n<report_configs/>\n</quorvex>\n";
}

// A NetConfig.xml that names the update APIs on `host`.
inline std::string netConfig(const std::string& host) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<NetConfig>\n <hostConfigs>\n  <config name=\"host\" value=\"" +
        host + "\" dm=\"0\"/>\n </hostConfigs>\n <configs>\n";
    for (const char* name :
         {"updateCheck", "updateIndex", "updateReport", "bdServerAv64bitCat", "newModInstall"}) {
        text += std::string("  <config name=\"") + name + "\" API=\"/api/" + name +
                "\" protocol=\"https\"/>\n";
    }
    return text + " </configs>\n</NetConfig>\n";
}

struct TreeOptions {
    bool actionLogger = true;
    bool twoChannels = false;
    bool wrongCa = false;
    // The module "hips" configured, and the scan engine's update SDK (its stand-in) with
    // "bdcore.so" under the engine directory.
    bool hips = false;
    bool noProgram = false;  // the host has no "program" channel
};

// What a run left.
struct RunResult {
    int status = -1;
    Json::Value outcome;
    std::string log;
    std::string output;
};

// The waits the run asked for, in order.
inline std::vector<uint32_t> sleepsOf(const RunResult& r) {
    std::vector<uint32_t> out;
    for (const Json::Value& v : r.outcome["sleeps"]) {
        out.push_back(v.asUInt());
    }
    return out;
}

class UpdateRunTree : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t* p : {&m_daemon, &m_listener}) {
            if (*p > 0) {
                ::kill(*p, SIGKILL);
                zqtest::waitExit(*p);
                *p = -1;
            }
        }
        server().serveFiles("");
    }

    // Ends the case's processes and empties the tree for the next case of a table. A guard
    // stub that a run started without waiting may still be writing its record into the tree:
    // the removal is tried again until it finds the tree quiet.
    void resetTree() {
        TearDown();
        std::error_code ec;
        ASSERT_TRUE(zqtest::waitFor(
            [&] {
                fs::remove_all(m_tree.path(), ec);
                return !ec;
            },
            std::chrono::seconds(30)))
            << ec.message();
        fs::create_directories(m_tree.path());
    }

    // Builds the tree (once per case).
    void stage(const TreeOptions& options = TreeOptions()) {
        ASSERT_TRUE(server().reset());
        ASSERT_TRUE(server().serveFiles(m_served.path()));
        fs::create_directories(m_served.file("f"));
        fs::create_directories(m_served.file("idx"));
        ::chmod(m_tree.path().c_str(), 0755);
        m_exe = zqtest::stageCopy(
            m_tree.path(), zqtest::testPath("ZQ_UPDATE_DRIVER"),
            {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::testPath("ZQ_STAGED_QUORVEX"),
             zqtest::testPath("ZQ_STAGED_PATCHCORE")});
        if (options.actionLogger) {
            fs::copy_file(zqtest::testPath("ZQ_ACTIONLOG_SIGNED"),
                          m_tree.file("libactionlog.dylib"));
        }
        pack("libAldrix.xml", zqhtree::mainConfig(options.actionLogger));
        fs::create_directories(m_tree.file("plugins"));
        pack("plugins/libzqQuorvex.xml",
             hostConfig(options.twoChannels, options.hips, options.noProgram));
        if (options.hips) {
            fs::create_directories(m_tree.file(kEngine));
            fs::copy_file(zqtest::testPath("ZQ_BDSDK_STANDIN"),
                          m_tree.file(std::string(kEngine) + "libupdatesdk.dylib"));
            zqtest::writeFile(m_tree.file(std::string(kEngine) + "bdcore.so"), "");
        }
        fs::create_directories(m_tree.file("update"));
        fs::create_directories(m_tree.file("framework"));
        fs::copy_file(zqtest::testPath("ZQ_STAGED_CLOUDGATE"),
                      m_tree.file("framework/libcloudgate.dylib"));
        pack("framework/NetConfig.xml",
             netConfig("127.0.0.1:" + std::to_string(server().port("https"))));
        fs::copy_file(options.wrongCa ? server().otherCaFile() : server().caFile(),
                      m_tree.file("framework/cacert.pem"));
        fs::copy_file(zqtest::testPath("ZQ_GUARD_STUB_SIGNED"), m_tree.file("zqGuard"));
        fs::create_directories(m_tree.file("second"));
        fs::copy_file(zqtest::testPath("ZQ_GUARD_STUB_SIGNED"), m_tree.file("second/zqHelper"));
        fs::copy_file(zqtest::testPath("ZQ_GUARD_STUB_UNSIGNED"), m_tree.file("second/unsigned"));
        zqtest::writeFile(m_tree.file("logger.dat"), "log_level=5\nis_sync_write=1\n");
        // The service daemon's server, which the restart asks to stop.
        m_daemon = zqhtree::startDaemon(m_tree);
        ASSERT_TRUE(zqhtree::daemonServes(m_tree));
    }

    void pack(const std::string& relative, const std::string& plain) {
        ASSERT_TRUE(zqhtree::pack(m_tree, relative, plain)) << relative;
    }

    // The manual-update listener on the tree's "pipe.process.helper.manualUpd": records every
    // frame (type, length, text) and answers nothing; "close" mode drops each connection after
    // its first frame. Run as `uid` when given.
    void startListener(const std::string& mode = "never", const std::string& uid = "") {
        std::vector<std::string> argv = {zqtest::testPath("ZQ_AGENTSRV_STANDIN"),
                                         m_tree.file("data/rpc/pipe.process.helper.manualUpd"),
                                         mode, listenerRecord()};
        if (!uid.empty()) {
            argv.push_back(uid);
        }
        m_listener = zqtest::startProcess(argv);
        ASSERT_TRUE(zqtest::waitFor([&] { return fs::exists(listenerRecord() + ".ready"); }));
    }
    std::string listenerRecord() const { return m_tree.file("data/rpc/manual.txt"); }
    // The frames the listener got, one "type payload" line each (the NUL shown as a point).
    std::string listenerFrames() const {
        return fs::exists(listenerRecord()) ? zqtest::readFile(listenerRecord()) : std::string();
    }
    // What the scan engine's update SDK plays (the tree's SDK stand-in).
    void sdkScenario(const Json::Value& scenario) {
        zqtest::writeFile(m_tree.file("sdk.json"), compact(scenario));
    }

    // A cabinet at /<path> holding one member `name` with `content`.
    void cab(const std::string& path, const std::string& name, const std::string& content) {
        const fs::path work = m_served.file("work-" + name);
        fs::create_directories(work);
        zqtest::writeFile((work / name).string(), content);
        const zqtest::ProcessResult r = zqtest::runProcess(
            {"/usr/bin/gcab", "-c", "-n", m_served.file(path), (work / name).string()});
        fs::remove_all(work);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // Module `module` of a channel configuration: its index cabinet listing one file
    // `file` (placed in lib/) with `content`; `served` false leaves the file's cabinet out.
    Json::Value module(const std::string& module, const std::string& version,
                       const std::string& file, const std::string& content, bool served = true) {
        const std::string fileCab = "f/" + module + "-" + file + ".cab";
        if (served) {
            cab(fileCab, file, content);
        }
        Json::Value index;
        Json::Value& e = index[module]["files"][file];
        e["ver"] = version;
        e["url"] = server().url("http", "/" + fileCab);
        e["md5"] = hexDigest(content, EVP_md5());
        e["sha1"] = hexDigest(content, EVP_sha1());
        e["path"] = "%basedir%lib/";
        cab("idx/" + module + ".cab", "index.json", compact(index));
        const std::string indexCab = zqtest::readFile(m_served.file("idx/" + module + ".cab"));
        Json::Value m;
        m["version"] = version;
        m["md5"] = hexDigest(indexCab, EVP_md5());
        m["sha1"] = hexDigest(indexCab, EVP_sha1());
        m["url"] = server().url("http", "/idx/" + module + ".cab");
        return m;
    }

    // An index reply for `channel` at `batch` with `modules`.
    static std::string indexReply(const std::string& channel, const std::string& batch,
                                  const Json::Value& modules) {
        Json::Value r;
        r["code"] = 0;
        r["data"]["update_channel"] = channel;
        r["data"]["update_batch"] = batch;
        r["data"]["modules"] = modules;
        return compact(r);
    }

    // A check reply naming `channels` (name, version) in this order.
    static std::string checkReply(const std::vector<std::pair<std::string, std::string>>& list) {
        Json::Value r;
        r["code"] = 0;
        r["data"] = Json::Value(Json::arrayValue);
        for (const auto& c : list) {
            Json::Value e;
            e["channel_name"] = c.first;
            e["version"] = c.second;
            r["data"].append(e);
        }
        return compact(r);
    }

    void queue(const std::string& api, const std::string& body, int status = 200) {
        ASSERT_TRUE(server().queueReply("/api/" + api, status, body));
    }

    // The scenario every run starts from: identifiers stored, channel "program" at
    // 1.0.0.1, every module installed at 1.0.
    static Json::Value scenario() {
        Json::Value s;
        s["ids"]["uuid"] = kUuid;
        s["ids"]["umid"] = kUmid;
        s["channels"]["program"] = "1.0.0.1";
        for (const char* m : {"base", "edr", "tool", "pchcore"}) {
            s["modules"][m] = "1.0";
        }
        return s;
    }

    // `argv0`, when given, is what the program is told its name is; `env` ("NAME=value") is
    // added to its environment.
    RunResult run(const std::vector<std::string>& args, const Json::Value& scenario,
                  const std::string& argv0 = std::string(),
                  const std::vector<std::string>& env = {}) {
        zqtest::writeFile(m_tree.file("driver.json"), compact(scenario));
        fs::remove(m_tree.file("outcome.json"));
        // Each run's log on its own.
        fs::remove_all(m_tree.file("log"));
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "ZQ_BDSDK_SCENARIO=" + m_tree.file("sdk.json"),
                                         "ZQ_BDSDK_RECORD=" + m_tree.file("sdk.record")};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(m_exe);
        if (!argv0.empty()) {
            argv = {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0, m_exe};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::seconds(240));
        EXPECT_FALSE(r.timedOut);
        RunResult out;
        out.status = r.exitCode;
        out.output = r.output;
        out.outcome = parse(fs::exists(m_tree.file("outcome.json"))
                                ? zqtest::readFile(m_tree.file("outcome.json"))
                                : std::string("{}"));
        out.log = zqtest::treeLogs(m_tree.path());
        return out;
    }

    std::string daemonRecord() const { return zqhtree::daemonRecord(m_tree); }
    std::string fileOf(const std::string& relative) const {
        return fs::exists(m_tree.file(relative)) ? zqtest::readFile(m_tree.file(relative))
                                                 : std::string("<missing>");
    }
    // The action logger's entries (parsed), in order.
    std::vector<Json::Value> actionEntries() const {
        std::vector<Json::Value> out;
        std::istringstream lines(fileOf("actionlog.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const Json::Value call = parse(line);
            if (call["call"].asString() == "write") {
                Json::Value e = parse(call["entry"].asString());
                e["_kind"] = call["kind"];
                e["_flags"] = call["flags"];
                out.push_back(e);
            }
        }
        return out;
    }

    static constexpr const char* kEngine = "security/dazererir/engines/bd/";
    static constexpr const char* kUuid = "5b0c7b52-4a36-4cf4-9d3e-7f0a8f1d2c11";
    static constexpr const char* kUmid = "umid-0a1b2c3d4e5f";

    zqtest::TempDir m_tree;
    zqtest::TempDir m_served;
    std::string m_exe;
    pid_t m_daemon = -1;
    pid_t m_listener = -1;
};

inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

}  // namespace updrun
