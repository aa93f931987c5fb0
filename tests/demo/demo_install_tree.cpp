// Prepares the agent demo's install tree: a copy of the staged tree whose gateway talks to
// the management-server stand-in on loopback and enrols with a key; with HOST_CONFIG also the
// plug-in host's configuration packed from that plain file.
//   demo_install_tree STAGE DEST STANDIN_DIR HTTPS_PORT [HOST_CONFIG]
#include <cstdio>
#include <filesystem>
#include <string>

#include "DataFilePack.h"
#include "StandinInstall.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: demo_install_tree STAGE DEST STANDIN_DIR HTTPS_PORT [HOST_CONFIG]\n");
        return 2;
    }
    const std::string stage = argv[1];
    const std::string dest = argv[2];
    const std::string standin = argv[3];
    const std::string port = argv[4];
    std::error_code ec;
    fs::create_directories(dest, ec);
    fs::copy(stage, dest, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "copying %s: %s\n", stage.c_str(), ec.message().c_str());
        return 1;
    }
    if (!zqdemo::aimAtStandin(dest, standin, port)) {
        return 1;
    }
    // An installation made with an enrolment key: the gateway asks the server for its tenant's
    // identifier before it registers, as a real install does.
    gwtest::writeFrameworkFile(dest, "gateway.xml",
                               gwtest::gatewayXml({{"heartInterval", "30"}, {"key", "demo-key"}}));
    if (argc == 6) {
        const std::string plain = dest + "/host-config.plain.xml";
        const bool packed = zqtest::packDataFile(plain, zqtest::readFile(argv[5]),
                                                 dest + "/plugins/libzqQuorvex.xml", 1)
                                .exitCode == 0;
        fs::remove(plain, ec);
        if (!packed) {
            std::fprintf(stderr, "packing plugins/libzqQuorvex.xml failed\n");
            return 1;
        }
    }
    // Lines are written as they happen, so the demo can follow the log.
    zqtest::writeFile(dest + "/logger.dat", "log_level=5\nis_sync_write=1\n");
    return 0;
}
