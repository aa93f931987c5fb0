// One sample of an asynchronous or synchronous logger, in a process of its own: the framework's
// logger driven from outside as a deliverable drives it (the program binds the libAldrix.dylib
// beside it and makes "log.ILogger" through its user), or spdlog with a file sink, the baseline.
//
//   logger_driver ours|spdlog sync|async THREADS LINES [keep]
//
// THREADS threads write LINES lines in all, each its share, all with the same text; the time
// from the first line until every line is in its file (queues drained, buffers written, file
// closed) is printed in seconds, then the process's CPU seconds over the same span. The lines
// are counted in the file afterwards, and the file is removed ("keep": kept, its path printed,
// to compare the two sides' lines). Exits 1 when a line is missing
// or the logger could not be made. Our side takes its settings from "logger.dat" beside the
// program, which it writes first: the mode, and a size cap above what a run writes.
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AldrixClient.h"
#include "packages/log/ILogger.h"

namespace fs = std::filesystem;

namespace {

const char kMessage[] =
    "benchmark line: a message of ordinary length with a path /var/tmp/sample and a number 42";
// The module of our side's log; its file name ends in the process id, so runs never mix.
const char kModule[] = "BenchLines";

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

size_t countLines(const fs::path& path) {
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

template <class Write>
void writeFromThreads(unsigned threads, size_t lines, Write write) {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&write, threads, lines] {
            for (size_t i = 0; i < lines / threads; ++i) {
                write();
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
}

struct Sample {
    double seconds = -1;
    double cpu = 0;
    fs::path file;
};

Sample runOurs(bool async, unsigned threads, size_t lines) {
    Sample s;
    std::error_code ec;
    const fs::path exeDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    std::ofstream(exeDir / "logger.dat")
        << "max_log_file_size=4096\nis_sync_write=" << (async ? 0 : 1) << "\n";
    Aldrix::ErrorCode err = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Tester, &err);
    void* p = nullptr;
    if (user == nullptr || user->createAldrixInterface("log.ILogger", &p) != 0 || p == nullptr) {
        std::fprintf(stderr, "no logger: %x\n", err);
        return s;
    }
    auto* logger = static_cast<Aldrix::log::ILogger*>(p);
    if (logger->open(kModule, false) != Aldrix::ALDRIX_OK) {
        std::fprintf(stderr, "logger does not open\n");
        return s;
    }
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    writeFromThreads(threads, lines, [logger] { logger->write(kMessage, LOG_LEVEL_ERROR); });
    logger->flush();
    logger->close();
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = cpuSeconds() - cpu;
    logger->release();
    // The file is <log root>/<product>/<module>/<program>_<module>_<date>_<pid>.log.
    const std::string suffix = "_" + std::to_string(::getpid()) + ".log";
    for (const auto& e : fs::recursive_directory_iterator(exeDir / "log", ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.find(kModule) != std::string::npos &&
            name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            s.file = e.path();
        }
    }
    return s;
}

}  // namespace

namespace {

Sample runSpdlog(bool async, unsigned threads, size_t lines) {
    Sample s;
    // Beside the program, as our side's log folder is: the same file system.
    std::error_code ec;
    s.file = fs::read_symlink("/proc/self/exe", ec).parent_path() /
             ("spdlog_" + std::to_string(::getpid()) + ".log");
    // Made before the timed part, as our logger is opened before it.
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::logger> logger;
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(s.file.string(), true);
    if (async) {
        pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                        spdlog::async_overflow_policy::block);
    } else {
        // As the synchronous logger: every line reaches the file before the call returns.
        logger = std::make_shared<spdlog::logger>("bench", sink);
        logger->flush_on(spdlog::level::trace);
    }
    // The same header as ours, byte for byte in length. The process id is written into the
    // pattern: spdlog's own field asks the system for it on every line.
    logger->set_pattern("%Y-%m-%d %H:%M:%S:%e [" + std::to_string(::getpid()) + "]-[%t] [%l] %v");
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    writeFromThreads(threads, lines, [&logger] { logger->error(kMessage); });
    // Releasing the pool waits until its thread has handed every queued line to the sink; then
    // the sink's buffer goes to the file and the file is closed.
    logger.reset();
    pool.reset();
    sink.reset();
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = cpuSeconds() - cpu;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s ours|spdlog sync|async THREADS LINES\n", argv[0]);
        return 2;
    }
    const std::string side = argv[1];
    const bool async = std::string(argv[2]) == "async";
    const auto threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const size_t lines = std::strtoull(argv[4], nullptr, 10);
    if (threads == 0 || lines == 0 || lines % threads != 0) {
        return 2;
    }
    const Sample s =
        side == "spdlog" ? runSpdlog(async, threads, lines) : runOurs(async, threads, lines);
    if (s.seconds < 0 || s.file.empty()) {
        return 1;
    }
    const size_t written = countLines(s.file);
    std::error_code ec;
    if (argc > 5 && std::string(argv[5]) == "keep") {
        std::printf("%s\n", s.file.c_str());
    } else {
        fs::remove(s.file, ec);
    }
    if (written != lines) {
        std::fprintf(stderr, "%s: lines in the file: %zu of %zu\n", side.c_str(), written, lines);
        return 1;
    }
    std::printf("%.6f %.6f\n", s.seconds, s.cpu);
    return 0;
}
