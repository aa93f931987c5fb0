// What the helper's staged test trees share: data files packed in place, the service daemon's
// stand-in, whose server the agent restart asks to stop, and the JSON texts the drivers read
// and write.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "DataFilePack.h"
#include "TestSupport.h"

namespace zqhtree {

// Packs `plain` as the data file `relative` below `tree`; whether that worked.
inline bool pack(const zqtest::TempDir& tree, const std::string& relative,
                 const std::string& plain) {
    const bool packed =
        zqtest::packDataFile(tree.file(relative + ".plain"), plain, tree.file(relative), 1)
            .exitCode == 0;
    std::filesystem::remove(tree.file(relative + ".plain"));
    return packed;
}

// The source tree's main configuration, with the action logger's package (staged beside it as
// libactionlog.dylib) when `actionLogger`.
inline std::string mainConfig(bool actionLogger) {
    std::string text = zqtest::sourceMainConfig();
    if (actionLogger) {
        text = std::regex_replace(
            text, std::regex("</packages>"),
            "    <package name=\"actionlog\" path=\"libactionlog.dylib\"/>\n    </packages>");
    }
    return text;
}

// The record file of the daemon's stand-in in `tree`.
inline std::string daemonRecord(const zqtest::TempDir& tree) {
    return tree.file("data/rpc/record.txt");
}

// Starts the daemon's stand-in on the tree's "pipe.process.agent.srv", answering; its pid.
inline pid_t startDaemon(const zqtest::TempDir& tree) {
    std::filesystem::create_directories(tree.file("data/rpc"));
    return zqtest::startProcess({zqtest::testPath("ZQ_AGENTSRV_STANDIN"),
                                 tree.file("data/rpc/pipe.process.agent.srv"), "answer",
                                 daemonRecord(tree)});
}

// `text` read as JSON (null when it is not).
inline Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &v, &errors);
    return v;
}

// `v` as JSON text on one line.
inline std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// Whether the daemon's stand-in of `tree` serves (waits for it).
inline bool daemonServes(const zqtest::TempDir& tree) {
    return zqtest::waitFor([&] { return std::filesystem::exists(daemonRecord(tree) + ".ready"); });
}

}  // namespace zqhtree
