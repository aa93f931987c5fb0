// The service daemon staged in a temporary directory with the host's package, the patient main
// configuration (PatientMainConfig.h: the daemon's own hub may answer late on a loaded run), an
// empty plug-in configuration directory and `gateway` as
// framework/libcloudgate.dylib; logging synchronously so tests can follow the log.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PatientMainConfig.h"
#include "TestSupport.h"

namespace gwhost {

inline std::string stageDaemon(const zqtest::TempDir& dir, const std::string& gateway) {
    namespace fs = std::filesystem;
    const std::string exe =
        zqtest::stageCopy(dir.path(), zqtest::testPath("ZQ_STAGED_DAEMON"),
                          {zqtest::testPath("ZQ_STAGED_LIBALDRIX"), zqtest::patientMainConfig()});
    zqtest::writeFile(dir.file("logger.dat"), "log_level=5\nis_sync_write=1\n");
    fs::copy(zqtest::testPath("ZQ_STAGED_QUORVEX"), dir.file("libzqQuorvex.dylib"));
    fs::create_directories(dir.file("plugins/conf"));
    fs::copy(zqtest::testPath("ZQ_STAGED_QUORVEX_CONFIG"), dir.file("plugins/libzqQuorvex.xml"));
    fs::create_directories(dir.file("framework"));
    fs::copy(gateway, dir.file("framework/libcloudgate.dylib"));
    return exe;
}

// Whether this machine lets a test give a child its own mount namespace.
inline bool privateMountsAvailable() {
    return zqtest::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"})
               .exitCode == 0;
}

// Why the staged daemon cannot run here, or empty when it can: it runs as root only, and the
// tests give it a private /etc.
inline std::string whyNoDaemon() {
    if (::getuid() != 0) {
        return "the daemon runs as root only";
    }
    if (!privateMountsAvailable()) {
        return "no private mounts here";
    }
    return std::string();
}

// Skips the calling test when the staged daemon cannot run here.
#define GWHOST_SKIP_WITHOUT_DAEMON()                      \
    do {                                                  \
        const std::string whyNot = gwhost::whyNoDaemon(); \
        if (!whyNot.empty()) {                            \
            GTEST_SKIP() << whyNot;                       \
        }                                                 \
    } while (0)

// Starts the staged daemon in a private mount namespace whose /etc is an overlay kept in
// dir/etc-upper, so what it writes there (the machine identifier, "/etc/clsid.zq.id/...")
// never reaches the host's /etc and survives a restart with the same dir. `moreSetup`, a shell
// command, runs in that namespace after the overlay is in place. Another staged program of
// the tree (the helper) runs the same way with its own `args`.
inline pid_t startWithPrivateEtc(const zqtest::TempDir& dir, const std::string& exe,
                                 const std::string& moreSetup = "",
                                 const std::vector<std::string>& args = {"Korvane"}) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("etc-upper"));
    fs::create_directories(dir.file("etc-work"));
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqtest::startInPrivateMounts(
        "mount -t overlay overlay -o 'lowerdir=/etc,upperdir=" + dir.file("etc-upper") +
            ",workdir=" + dir.file("etc-work") + "' /etc" +
            (moreSetup.empty() ? "" : " && " + moreSetup),
        argv);
}

// Names `uid` the console user in logind's state below dir/logind, which a test binds at
// /run/systemd in the daemon's namespace.
inline void stageConsoleSession(const zqtest::TempDir& dir, uint32_t uid) {
    std::filesystem::create_directories(dir.file("logind/seats"));
    std::filesystem::create_directories(dir.file("logind/sessions"));
    zqtest::writeFile(dir.file("logind/sessions/c1"),
                      "UID=" + std::to_string(uid) + "\nCLASS=user\n");
    zqtest::writeFile(dir.file("logind/seats/seat0"),
                      "ACTIVE=c1\nACTIVE_UID=" + std::to_string(uid) + "\n");
}

// The command line of the peer program (ZQ_PEER_ATTACK) with `args`, run as `uid` (root:
// as it is).
inline std::vector<std::string> peerAs(uint32_t uid, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (uid != 0) {
        argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                "--regid=" + std::to_string(uid), "--clear-groups"};
    }
    argv.push_back(zqtest::testPath("ZQ_PEER_ATTACK"));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Everything the staged processes logged.
inline std::string logs(const zqtest::TempDir& dir) {
    return zqtest::treeLogs(dir.path());
}

// How often a host of the tree logged that it started. The tree's log files are read in
// directory order, which a file made later may change: counts stay comparable, offsets do not.
inline size_t starts(const zqtest::TempDir& dir) {
    const std::string all = logs(dir);
    const std::string line = "Quorvex 启动成功";
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
        ++n;
    }
    return n;
}

// Whether the daemon's own server "pipe.process.agent.srv" answers a ping ("R").
inline bool answers(const zqtest::TempDir& dir) {
    const zqtest::RpcReply r =
        zqtest::rpcExchange(dir.file("data/rpc/pipe.process.agent.srv"), 1, "ping");
    return r.got && r.payload == "R";
}

}  // namespace gwhost
