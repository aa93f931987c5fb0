// Whole update runs in an install tree of their own: a copy of this program in a temporary
// directory (whose directory is the install directory the run puts files below) runs the
// steps the case wrote to steps.json with the disabled case StagedRun.DISABLED_Steps, and
// writes what it saw to outcome.json. The update-server stand-in of the parent serves the
// index and file cabinets the case made with gcab. The child's own temporary files live in the
// case's directory, so a child that is killed leaves nothing behind.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "PatchCoreTest.h"

namespace pctest {

// One file of a module: where it goes below the install directory, and its content.
struct ServedFile {
    std::string name;
    std::string content;
    std::string dir = "lib/";  // below the install directory
    std::string ver = "2.0";
    uint64_t size = 0;  // the "size" the index declares for its cabinet; 0: none
    // As `size`: the cabinet's own size.
    static constexpr uint64_t kCabinetSize = ~0ull;
};

class RunScenario : public ::testing::Test {
protected:
    // The update core's log lines a run's result `out` holds, one text.
    static std::string lines(const Json::Value& out) {
        std::string text;
        for (const Json::Value& l : out["log"]) {
            text += l.asString() + "\n";
        }
        return text;
    }
    // How many of those lines contain `part`.
    static size_t logged(const Json::Value& out, const std::string& part) {
        size_t n = 0;
        for (const Json::Value& l : out["log"]) {
            n += l.asString().find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void SetUp() override;
    void TearDown() override;

    // A cabinet /f/<cab> holding `file`; its index entry.
    Json::Value fileEntry(const std::string& cab, const ServedFile& file);
    // Module `module` of the channel configuration: its index cabinet /idx/<module>.cab
    // listing `files`.
    Json::Value module(const std::string& module, const std::string& version,
                       const std::vector<ServedFile>& files);
    // A channel configuration of `modules` (name -> module()).
    static std::string config(const std::string& channel, const std::string& batch,
                              const Json::Value& modules);

    // Runs `steps` in the staged program, with the extra environment `env` ("NAME=value");
    // the outcome of each step (empty when the child was killed before writing it).
    Json::Value run(const Json::Value& steps, const std::vector<std::string>& env = {},
                    int* exitCode = nullptr);

    // Steps.
    static Json::Value moduleStep(const std::string& name, int state, const std::string& version);
    static Json::Value channelStep(const std::string& name, const std::string& version);
    static Json::Value runStep(const std::string& json, const char* cmdLine = nullptr);
    static Json::Value initStep(const std::string& json);
    static Json::Value versionsStep();
    // Puts `value` (VALUETYPE 8) under `key` of the settings section `section`.
    static Json::Value settingStep(const std::string& section, const std::string& key,
                                   uint64_t value);

    std::string target(const std::string& relative) const { return tree.file(relative); }
    std::string updateDir() const { return tree.file("update/zqagent_update/"); }
    std::string content(const std::string& relative) const;
    // The environment of the file-system fault shim acting below `paths` (relative to the
    // install directory).
    std::vector<std::string> shim(const std::string& ops, const std::string& action,
                                  const std::vector<std::string>& paths, long at = 1,
                                  long times = 0) const;
    static std::vector<std::string> strings(const Json::Value& list);

    zqtest::TempDir root;
    std::string exe;
    zqtest::TempDir tree;
    zqtest::TempDir served;
};

}  // namespace pctest
