// From process start to the main window's first paint, on a virtual X display: a staged
// zqAgent started as the desktop interface process ("-mainUI") in a staged install tree whose
// interface configuration names two page libraries (the page stand-in, signed), against the
// least a Qt Widgets program does to paint one window (helpers/first_paint_probe.cpp). Both
// start the same way: forked from here into a mount namespace of their own in which a
// scripted console user sits at the seat. The end is the first paint of the page on show (of
// the label, for the probe), stamped by the painting process with CLOCK_MONOTONIC. Pairs
// alternate which side starts first; the program prints each pair and the median ratio with
// its range (ZQ_BENCH_PAIRS pairs, at least 5, default 7). The broadcast hub of the plug-in
// host, which the interface joins at start, runs in this process. Run as root.
// Goal: 2x the probe or less.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DataFilePack.h"
#include "FrameworkUser.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "packages/rpc/IBroadcast.h"
#include "system/blockedipc.h"

namespace {

namespace fs = std::filesystem;

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The stamp of the first "<who> painted <ns>" line in `file`, or -1.
long long paintedAt(const std::string& file, const std::string& who) {
    std::istringstream lines(zqtest::readFile(file));
    std::string line;
    const std::string prefix = who + " painted ";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atoll(line.c_str() + prefix.size());
        }
    }
    return -1;
}

std::string mainConfig() {
    const std::string icon =
        "Icon=\":/mainWindow/agentLogo.png\" IconClick=\":/mainWindow/agentLogo.png\"";
    return "<?xml version=\"1.0\"?>\n<Plugin><Item Key=\"-mainUI\" Desc=\"主界面\" "
           "MainWnd=\"{BD4595D5-8C6F-4950-8850-1495101B67F6}\">"
           "<Item Key=\"overview\" Desc=\"概览\" Path=\"pages/libpage_one.dylib\" "
           "Guid=\"page-overview\" " +
           icon +
           "/>"
           "<Item Key=\"scan\" Desc=\"病毒查杀\" Path=\"pages/libpage_two.dylib\" "
           "Guid=\"page-scan\" " +
           icon + "/></Item></Plugin>\n";
}

struct Bench {
    zqtest::TempDir tree;
    zqtest::TempDir logind;
    zqtest::TempDir runtime;
    std::string agent;
    std::string probe;
    std::string record;
    std::string mounts;
};

void copyInto(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

bool stage(Bench& b) {
    const std::string stageDir = std::getenv("ZQ_STAGE_DIR") ? std::getenv("ZQ_STAGE_DIR") : "";
    if (stageDir.empty()) {
        std::fprintf(stderr, "ZQ_STAGE_DIR is not set\n");
        return false;
    }
    const std::string& dir = b.tree.path();
    ::chmod(dir.c_str(), 0755);
    for (const char* file :
         {"zqAgent", "libAldrix.dylib", "libAldrix.xml", "libzqQuorvex.dylib", "libLumra.dylib"}) {
        copyInto(stageDir + "/" + file, dir + "/" + file);
    }
    ::chmod((dir + "/zqAgent").c_str(), 0755);
    copyInto(stageDir + "/plugins/libzqQuorvex.xml", dir + "/plugins/libzqQuorvex.xml");
    copyInto(ZQ_FAKE_DAEMON, dir + "/zqAgentSrv");
    ::chmod((dir + "/zqAgentSrv").c_str(), 0755);
    copyInto(ZQ_PAGE_STANDIN_SIGNED, dir + "/pages/libpage_one.dylib");
    copyInto(ZQ_PAGE_STANDIN_SIGNED, dir + "/pages/libpage_two.dylib");
    zqtest::writeFile(dir + "/logger.dat", "log_level=35\n");
    fs::create_directories(dir + "/lumra");
    if (zqtest::packDataFile(dir + "/libLumra.plain.xml", mainConfig(), dir + "/lumra/libLumra.xml",
                             1)
            .exitCode != 0) {
        std::fprintf(stderr, "cannot pack the interface configuration\n");
        return false;
    }
    b.agent = dir + "/zqAgent";
    b.probe = ZQ_FIRST_PAINT_PROBE;
    b.record = dir + "/paint.record";
    // A console user at the seat, as logind describes it.
    fs::create_directories(b.logind.file("seats"));
    fs::create_directories(b.logind.file("sessions"));
    zqtest::writeFile(b.logind.file("sessions/c1"), "UID=1000\nCLASS=user\n");
    zqtest::writeFile(b.logind.file("seats/seat0"), "ACTIVE=c1\nACTIVE_UID=1000\n");
    // The broadcast hub the plug-in host serves on an installed machine, here, for the tree.
    const std::string fallback = dir + "/sockets";
    fs::create_directories(fallback);
    ::chmod(fallback.c_str(), 0700);
    sys::systemobj::setSocketDirectories(dir + "/", fallback + "/");
    auto* hub =
        zqtest::createThrough<Aldrix::rpc::IBroadcastMessageCenter>("rpc.IBroadcastMessageCenter");
    if (hub == nullptr || hub->start(zqtest::frameworkUser(), "zqagent") != 0) {
        std::fprintf(stderr, "cannot start the broadcast hub\n");
        return false;
    }
    b.mounts = "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd && mount --bind '" +
               b.logind.path() + "' /run/systemd";
    ::chmod(b.runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", b.runtime.path().c_str(), 1);
    ::setenv("ZQ_PAGE_RECORD", b.record.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    return true;
}

// Milliseconds from the start of `argv` to `who`'s first paint; -1 when none came in 60 s.
double timeToPaint(Bench& b, const std::vector<std::string>& argv, const std::string& who) {
    fs::remove(b.record);
    const long long start = monotonicNs();
    const pid_t pid = zqtest::startInPrivateMounts(b.mounts, argv);
    long long painted = -1;
    zqtest::waitFor(
        [&] {
            painted = paintedAt(b.record, who);
            return painted >= 0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    zqtest::waitExit(pid, std::chrono::seconds(10));
    return painted >= 0 ? static_cast<double>(painted - start) / 1e6 : -1.0;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_lumra_first_paint runs as root (mount namespaces)\n");
        return 2;
    }
    zqtest::XvfbDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "no virtual display\n");
        return 2;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    Bench b;
    if (!stage(b)) {
        return 2;
    }
    const char* given = std::getenv("ZQ_BENCH_PAIRS");
    const int pairs = std::max(5, given != nullptr ? std::atoi(given) : 7);
    const std::vector<std::string> agentArgs{b.agent, "-mainUI"};
    const std::vector<std::string> probeArgs{b.probe, b.record};

    // Warm both sides (page cache, fonts) before measuring.
    timeToPaint(b, agentArgs, "page-overview");
    timeToPaint(b, probeArgs, "probe");

    std::vector<double> ratios;
    std::printf("%-6s %14s %14s %8s\n", "pair", "main window ms", "probe ms", "ratio");
    for (int i = 0; i < pairs; ++i) {
        double agent = 0;
        double probe = 0;
        if (i % 2 == 0) {
            agent = timeToPaint(b, agentArgs, "page-overview");
            probe = timeToPaint(b, probeArgs, "probe");
        } else {
            probe = timeToPaint(b, probeArgs, "probe");
            agent = timeToPaint(b, agentArgs, "page-overview");
        }
        if (agent < 0 || probe <= 0) {
            std::fprintf(stderr, "pair %d: no paint (main window %.1f, probe %.1f)\n", i, agent,
                         probe);
            return 1;
        }
        ratios.push_back(agent / probe);
        std::printf("%-6d %14.1f %14.1f %8.2f\n", i, agent, probe, agent / probe);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf(
        "first paint: main window / minimal Qt program, median %.2fx (range %.2f-%.2f) "
        "over %d pairs; goal <= 2x: %s\n",
        median, ratios.front(), ratios.back(), pairs, median <= 2.0 ? "met" : "MISSED");
    return 0;
}
