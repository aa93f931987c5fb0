// The logger against spdlog, synchronous and asynchronous, with 1 and 4 writing threads.
// Each run writes a fixed number of lines and is timed until every line is in its file
// (queued lines drained, buffers flushed); the line count is checked afterwards. Printed as
// lines per second and as the ratio to spdlog in the same configuration. Both sides are
// warmed, then run in pairs whose order alternates; a run that lost a line fails.
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchReporter.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/log/CLoggerImpl.h"

namespace fs = std::filesystem;
using Aldrix::log::CLoggerImpl;

namespace {

constexpr int kLines = 100000;
const char kMessage[] =
    "benchmark line: a message of ordinary length with a path /var/tmp/sample and a number 42";

struct Scratch {
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "zqbench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) {
            dir = tmpl;
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

size_t countLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    size_t n = 0;
    char buf[65536];
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            n += buf[i] == '\n';
        }
    }
    return n;
}

size_t countLinesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".log") {
            n += countLines(e.path().string());
        }
    }
    return n;
}

// CPU seconds of the whole process so far (every thread). On a busy machine the wall clock
// mostly measures waiting for a processor; the CPU time each side spent is printed beside it.
double processCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each timed run, by side.
std::map<std::string, std::vector<double>> g_cpu;

template <class Write>
void writeFromThreads(int threads, Write write) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&write, threads] {
            for (int i = 0; i < kLines / threads; ++i) {
                write();
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
}

// One run's seconds until every line is in its file, or -1 when a line is missing.
double checked(const char* side, double seconds, size_t written) {
    if (written != static_cast<size_t>(kLines)) {
        std::fprintf(stderr, "%s: lines written: %zu of %d\n", side, written, kLines);
        return -1;
    }
    return seconds;
}

double runAldrix(bool async, int threads) {
    Scratch scratch;
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    root->m_loggerDir = scratch.dir + "/logs/";
    root->m_productName = "Bench";
    fs::create_directories(scratch.dir + "/exe");
    std::ofstream(scratch.dir + "/exe/logger.dat")
        << "max_log_file_size=4096\nis_sync_write=" << (async ? 0 : 1) << "\n";
    CLoggerImpl::overrideSettingsDirectory(scratch.dir + "/exe");

    Aldrix::IAldrixUnknown* unk = nullptr;
    CLoggerImpl::InternalCreateInstance(&unk);
    void* p = nullptr;
    unk->queryInterface("ILogger", &p);
    unk->release();
    auto* logger = static_cast<CLoggerImpl*>(static_cast<Aldrix::log::ILogger*>(p));
    logger->open("Bench", false);

    const double cpu = processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    writeFromThreads(threads, [logger] { logger->write(kMessage, LOG_LEVEL_ERROR); });
    logger->flush();    // the queued lines and the buffer, in the caller's thread
    logger->release();  // closes the file
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_cpu["ours"].push_back(processCpuSeconds() - cpu);
    CLoggerImpl::overrideSettingsDirectory("");
    return checked("ours", took.count(), countLinesIn(scratch.dir + "/logs"));
}

double runSpdlog(bool async, int threads) {
    Scratch scratch;
    const std::string path = scratch.dir + "/spdlog.log";
    // Set up outside the timed part, as our logger is opened outside it.
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::logger> logger;
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
    if (async) {
        pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                        spdlog::async_overflow_policy::block);
    } else {
        // Like the synchronous logger: every line reaches the file before the call returns.
        logger = std::make_shared<spdlog::logger>("bench", sink);
        logger->flush_on(spdlog::level::trace);
    }
    logger->set_pattern("%Y-%m-%d %H:%M:%S:%e [%P]-[%t] [%l] %v");
    const double cpu = processCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    writeFromThreads(threads, [&logger] { logger->error(kMessage); });
    // Releasing the pool waits until its thread has handed every queued line to the sink;
    // then the sink's buffer goes to the file and the file is closed.
    logger.reset();
    pool.reset();
    sink.reset();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_cpu["spdlog"].push_back(processCpuSeconds() - cpu);
    return checked("spdlog", took.count(), countLines(path));
}

}  // namespace

int main() {
    int rc = 0;
    for (bool async : {false, true}) {
        for (int threads : {1, 4}) {
            const zqbench::Comparison c = zqbench::comparePaired(
                [=] { return runSpdlog(async, threads); },
                [=] { return runAldrix(async, threads); }, zqbench::Ratio::Speed);
            const std::string what = std::string(async ? "async" : "sync") + ", " +
                                     std::to_string(threads) +
                                     (threads == 1 ? " thread" : " threads") +
                                     ", lines in their file per second, ours/spdlog";
            const char* goal = !async ? "" : threads == 1 ? "(goal >= 0.7x)" : "(goal >= 1x)";
            zqbench::printRatio(what.c_str(), c, goal);
            if (!c.failed) {
                std::printf(
                    "  ours %.0f lines/s, %.2f us CPU a line; spdlog %.0f lines/s, %.2f us CPU a "
                    "line (medians)\n",
                    kLines / c.oursMedian(),
                    zqbench::Comparison::medianOf(g_cpu["ours"]) * 1e6 / kLines,
                    kLines / c.baseMedian(),
                    zqbench::Comparison::medianOf(g_cpu["spdlog"]) * 1e6 / kLines);
            }
            g_cpu.clear();
            rc |= c.failed ? 1 : 0;
        }
    }
    return rc;
}
