// OS facts, local-time text, UUIDs, the absolute-path test, env tokens, the scratch area.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "system/generic_buffers.h"
#include "system/osinfo.h"
#include "system/pathutil.h"
#include "system/platform/linux/procfs_linux.h"
#include "system/timeutil.h"
#include "system/uuidutil.h"

namespace {

TEST(OsFacts, MarketingNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.15.7", "macOS Catalina"},
        {"10.15", "macOS Catalina"},
        {"10.14", "macOS"},
        {"11.7.10", "macOS Big Sur"},
        {"12.0", "macOS Monterey"},
        {"13.6", "macOS Ventura"},
        {"14.4.1", "macOS Sonoma"},
        {"15", "macOS Sequoia"},
        {"16.0", "macOS"},
        {"", "macOS"},
        {"x.y", "macOS"},
    };
    for (const auto& [version, name] : cases) {
        EXPECT_EQ(sys::osDescriptionForMacVersion(version), name) << version;
    }
}

TEST(OsFacts, LoadTimeFactsArePlausible) {
    EXPECT_EQ(sys::getOSType_inl(), "Linux");
    EXPECT_EQ(sys::getOSRootDir_inl(), "/");
    EXPECT_EQ(sys::getOSBitSize_inl(), static_cast<int64_t>(sizeof(void*) * 8));
    EXPECT_EQ(sys::getCpuCoreCount_inl(), sysconf(_SC_NPROCESSORS_CONF));
    const int64_t boot = sys::getSystemLastBootTime_inl();
    EXPECT_GT(boot, 0);
    EXPECT_LE(boot, static_cast<int64_t>(std::time(nullptr)));
    EXPECT_FALSE(sys::getHostName_inl().empty());
    EXPECT_FALSE(sys::getOSDescription_inl().empty());
    EXPECT_LT(sys::getCpuName_inl().size(), 255u);
    EXPECT_EQ(std::string(sys::kHomeRoot), "/home/");
}

// The CPU name is the first processor's "model name", as a read of the whole file finds it.
TEST(OsFacts, CpuNameIsTheFirstModelName) {
    std::ifstream in("/proc/cpuinfo");
    std::string line, expected;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") == 0 && line.find(':') != std::string::npos) {
            const size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
            expected = start == std::string::npos ? std::string() : line.substr(start);
            break;
        }
    }
    EXPECT_EQ(sys::getCpuName_inl(), expected.substr(0, 254));
}

// Lines a piece at a time: each once, the last without its newline too, none after the one the
// visitor stops at, none past the limit; a file that cannot be opened is an error.
TEST(ProcFs, VisitLinesStopsWhereAsked) {
    zqtest::TempDir dir;
    const std::string longLine(3000, 'x');
    const std::string path = dir.file("lines");
    zqtest::writeFile(path, "a\n\nmodel name : X\n" + longLine + "\nlast");
    struct Case {
        size_t limit;
        const char* stopAt;
        std::vector<std::string> seen;
    } cases[] = {
        {1 << 20, "", {"a", "", "model name : X", longLine, "last"}},
        {1 << 20, "model", {"a", "", "model name : X"}},
        {1 << 20, "xxx", {"a", "", "model name : X", longLine}},
        {10, "", {"a", "", "model n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        EXPECT_TRUE(sys::procfs::visitLines(path, c.limit, [&](const std::string& line) {
            seen.push_back(line);
            return *c.stopAt != '\0' && line.rfind(c.stopAt, 0) == 0;
        }));
        EXPECT_EQ(seen, c.seen) << c.limit << " " << c.stopAt;
    }
    EXPECT_FALSE(sys::procfs::visitLines(dir.file("none"), 1 << 20,
                                         [](const std::string&) { return false; }));
}

TEST(OsFacts, GettersFollowTheHolderRules) {
    EXPECT_EQ(sys::getOSType(nullptr), 0u);
    EXPECT_EQ(sys::getCpuCoreCount(nullptr), Aldrix::ERR_INVALID_ARG);

    char tiny[3];
    LowStrOutput small{tiny, sizeof(tiny), 0};
    EXPECT_EQ(sys::getOSType(&small), 0u);
    EXPECT_EQ(small.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.size, 6u);

    char buf[16];
    LowStrOutput out{buf, sizeof(buf), 0};
    EXPECT_EQ(sys::getOSRootDir(&out), 0u);
    EXPECT_STREQ(buf, "/");
    EXPECT_EQ(out.size, 2u);

    LowNumOutput count;
    EXPECT_EQ(sys::getCpuCoreCount(&count), 0u);
    EXPECT_EQ(count.value, sys::getCpuCoreCount_inl());

    // A missing minor part leaves its holder as it was.
    LowNumOutput major{-1, 0}, minor{-1, 0};
    EXPECT_EQ(sys::getOSVersionNumber(&major, nullptr), Aldrix::ERR_INVALID_ARG);
    EXPECT_EQ(sys::getOSVersionNumber(&major, &minor), 0u);
    const std::string version = sys::getOSVersion_inl();
    if (!version.empty() && std::isdigit(static_cast<unsigned char>(version[0]))) {
        EXPECT_EQ(major.value, std::atoll(version.c_str()));
        if (version.find('.') == std::string::npos) {
            EXPECT_EQ(minor.value, -1);
        }
    }
}

TEST(LocalTime, TextHasFixedShapeAndIsNow) {
    // The precise clock, as the text's: time() reads a coarse one that may be a tick behind.
    const auto now = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = now();
    const std::string text = sys::time::getFmtLocTimeStr();
    const time_t after = now();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        text, m, std::regex(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}))")))
        << text;
    tm local{};
    local.tm_year = std::stoi(m[1]) - 1900;
    local.tm_mon = std::stoi(m[2]) - 1;
    local.tm_mday = std::stoi(m[3]);
    local.tm_hour = std::stoi(m[4]);
    local.tm_min = std::stoi(m[5]);
    local.tm_sec = std::stoi(m[6]);
    local.tm_isdst = -1;
    const time_t parsed = mktime(&local);
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, after);
}

// The C library converts local time under a lock of its own: a child forked while another
// thread held it would wait forever at its first conversion (its first log line).
TEST(LocalTime, ChildForkedWhileOtherThreadsConvertConvertsToo) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> converters;
    for (int i = 0; i < 3; ++i) {
        converters.emplace_back([&stop] {
            tm local{};
            while (!stop.load(std::memory_order_relaxed)) {
                sys::time::localTime(std::time(nullptr), &local);
            }
        });
    }
    int stuck = 0;
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            tm local{};
            ::_exit(sys::time::localTime(std::time(nullptr), &local) ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = -1;
        if (!zqtest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                             std::chrono::seconds(10))) {
            ++stuck;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    stop = true;
    for (std::thread& t : converters) {
        t.join();
    }
    EXPECT_EQ(stuck, 0);
}

TEST(Uuid, TextFormAndFreshness) {
    const std::regex shape(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
        "[0-9a-fA-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = i % 2 == 0 ? sys::genUUID() : sys::genUtf8UUID();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(AbsolutePath, Cases) {
    const std::pair<const char*, bool> cases[] = {
        {"/", true},     {"/usr/bin", true}, {"~", true},    {"~/docs", true},
        {"~bob", false}, {"docs/a", false},  {"./a", false}, {"", false},
    };
    for (const auto& [path, absolute] : cases) {
        EXPECT_EQ(sys::isAbsolutePath(path), absolute) << path;
    }
    EXPECT_FALSE(sys::isAbsolutePath(nullptr));
}

TEST(EnvToken, OnlyPercentWrappedNamesAreLookedUp) {
    ASSERT_EQ(setenv("ZQ_OSINFO_TEST", "value 1", 1), 0);
    unsetenv("ZQ_OSINFO_UNSET");
    const std::pair<const char*, const char*> cases[] = {
        {"%ZQ_OSINFO_TEST%", "value 1"},
        {"ZQ_OSINFO_TEST", ""},
        {"%ZQ_OSINFO_TEST", ""},
        {"ZQ_OSINFO_TEST%", ""},
        {"%ZQ_OSINFO_UNSET%", ""},
        {"%", ""},
        {"%%", ""},
    };
    for (const auto& [token, value] : cases) {
        EXPECT_EQ(sys::getSingleEnv(token), value) << token;
    }
    EXPECT_EQ(sys::getSingleEnv(nullptr), "");
    unsetenv("ZQ_OSINFO_TEST");
}

TEST(ScharBuffer, CarvesHoldersFromBothEnds) {
    static generic::ScharBuffer area;
    area.used = 40;
    LowStrOutput holders[3] = {{nullptr, 0, 0}, {nullptr, 0, 0}, {nullptr, 100, 0}};
    area.getTempStrBuffListAdvance(holders, 3);
    EXPECT_EQ(holders[0].buffer, area.text + 40);
    EXPECT_EQ(holders[0].size, 256u);
    EXPECT_EQ(holders[1].buffer, area.text + 16384 - 256);
    EXPECT_EQ(holders[1].size, 256u);
    // 16128 - 100 = 16028, aligned down to 16024.
    EXPECT_EQ(holders[2].buffer, area.text + 16024);
    EXPECT_EQ(holders[2].size, 100u);
    for (const auto& h : holders) {
        EXPECT_EQ(h.buffer[0], '\0');
        EXPECT_EQ(h.error, 0u);
    }
    EXPECT_EQ(area.used, 40u);

    area.getTempStrBuffListAdvance(nullptr, 3);
    area.getTempStrBuffListAdvance(holders, 0);
}

TEST(ScharBuffer, NeverHandsOutOverlappingOrOutsideRoom) {
    static generic::ScharBuffer area;
    area.used = 15900;
    LowStrOutput holders[4] = {
        {nullptr, 0, 0}, {nullptr, 100, 0}, {nullptr, 0, 0}, {nullptr, 8, 0}};
    area.getTempStrBuffListAdvance(holders, 4);
    // First 256 bytes from 15900 (to 16156), then 100 from the end (16284, aligned to 16280);
    // the next 256 would reach below 16156, and so nothing more is handed out.
    EXPECT_EQ(holders[0].buffer, area.text + 15900);
    EXPECT_EQ(holders[0].size, 256u);
    EXPECT_EQ(holders[1].buffer, area.text + 16280);
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(holders[i].buffer, nullptr) << i;
        EXPECT_EQ(holders[i].size, 0u) << i;
        EXPECT_EQ(holders[i].error, Aldrix::ERR_BUFFER_TOO_SMALL) << i;
    }

    area.used = 16300;  // less room than asked for: the first holder gets what is left
    LowStrOutput last[1] = {{nullptr, 0, 0}};
    area.getTempStrBuffListAdvance(last, 1);
    EXPECT_EQ(last[0].buffer, area.text + 16300);
    EXPECT_EQ(last[0].size, 84u);

    area.used = 20000;  // a caller that counted past the end
    LowStrOutput one[2] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
    area.getTempStrBuffListAdvance(one, 2);
    EXPECT_EQ(one[0].buffer, nullptr);
    EXPECT_EQ(one[0].error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(one[1].buffer, nullptr);

    area.used = 15000;
    LowStrOutput pair[3] = {{nullptr, 600, 0}, {nullptr, 0, 0}, {nullptr, 600, 0}};
    area.getTempStrBuffListAdvance(pair, 3);
    EXPECT_EQ(pair[1].buffer, area.text + 16384 - 256);
    EXPECT_EQ(pair[2].buffer, nullptr);  // would reach below 15600
    EXPECT_EQ(pair[2].error, Aldrix::ERR_BUFFER_TOO_SMALL);
}

}  // namespace
