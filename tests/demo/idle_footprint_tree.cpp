// Prepares the idle-footprint benchmark's install tree (bench/idle_footprint.sh): a copy of the
// staged tree whose real gateway heartbeats against the management-server stand-in on
// loopback, and one signed stand-in plug-in for each worker, the system worker's and the user
// worker's, each named by its encrypted plug-in configuration.
//   idle_footprint_tree DEST STANDIN_DIR HTTPS_PORT
// The staged tree and the stand-in plug-in come from the environment: ZQ_STAGE_DIR and
// ZQ_TEST_PLUGIN_SIGNED (the tests' environment, or idle_footprint_tree.env of the build tree).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "DataFilePack.h"
#include "StandinInstall.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A plug-in of module "base" (placed whatever the module states say), in the system worker
// or the user worker.
std::string pluginXml(const std::string& library, bool inSystemWorker) {
    return "<?xml version=\"1.0\"?>\n<plugin>\n <common_configs>\n"
           "  <config name=\"path\" value=\"plugins/" +
           library +
           "\"/>\n"
           "  <config name=\"module\" value=\"base\"/>\n"
           "  <config name=\"runTypeInMaster\" value=\"0\"/>\n"
           "  <config name=\"runTypeInSystem\" value=\"" +
           (inSystemWorker ? "1" : "0") +
           "\"/>\n"
           "  <config name=\"business\" value=\"IdleBench\"/>\n"
           "  <config name=\"user\" value=\"IdleBench\"/>\n"
           " </common_configs>\n <report_configs/>\n <instruction_configs/>\n"
           " <perform_configs/>\n</plugin>\n";
}

bool copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "copying %s: %s\n", from.c_str(), ec.message().c_str());
        return false;
    }
    ::chmod(to.c_str(), 0755);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: idle_footprint_tree DEST STANDIN_DIR HTTPS_PORT\n");
        return 2;
    }
    const char* stageDir = std::getenv("ZQ_STAGE_DIR");
    const char* plugin = std::getenv("ZQ_TEST_PLUGIN_SIGNED");
    if (stageDir == nullptr || plugin == nullptr) {
        std::fprintf(stderr,
                     "idle_footprint_tree: ZQ_STAGE_DIR and ZQ_TEST_PLUGIN_SIGNED must be set\n");
        return 2;
    }
    const std::string dest = argv[1];
    std::error_code ec;
    fs::create_directories(dest, ec);
    fs::copy(stageDir, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    if (ec) {
        std::fprintf(stderr, "copying %s: %s\n", stageDir, ec.message().c_str());
        return 1;
    }
    if (!zqdemo::aimAtStandin(dest, argv[2], argv[3])) {
        return 1;
    }
    fs::create_directories(dest + "/plugins/conf", ec);
    // The stand-ins alone take the workers' places: the display plug-in would make the user
    // worker the interface's, on a display this tree does not have.
    fs::remove(dest + "/plugins/conf/conf.libPlugShow.xml", ec);
    if (!copyFile(plugin, dest + "/plugins/libIdleSystem.dylib") ||
        !copyFile(plugin, dest + "/plugins/libIdleUser.dylib")) {
        return 1;
    }
    const struct {
        const char* name;
        bool system;
    } plugins[] = {{"IdleSystem", true}, {"IdleUser", false}};
    for (const auto& p : plugins) {
        const std::string name = p.name;
        const std::string conf = dest + "/plugins/conf/conf." + name + ".xml";
        const std::string plain = dest + "/plugins/conf." + name + ".plain";
        const zqtest::ProcessResult packed =
            zqtest::packDataFile(plain, pluginXml("lib" + name + ".dylib", p.system), conf, 1);
        fs::remove(plain, ec);
        if (packed.exitCode != 0) {
            std::fprintf(stderr, "packing %s failed\n", conf.c_str());
            return 1;
        }
    }
    return 0;
}
