// The logger against spdlog, synchronous and asynchronous, with 1 and 4 writing threads.
// Each run writes a fixed number of lines and is timed until every line is in its file
// (queued lines drained, buffers flushed); the line count is checked afterwards. Printed as
// lines per second and as the ratio to spdlog in the same configuration.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

struct Rates {
    double written = 0;  // lines in their files per second
    double caller = 0;   // lines per second as the writing threads see it
};
std::map<std::string, Rates>& rates() {
    static std::map<std::string, Rates> s;
    return s;
}

void finish(benchmark::State& state, const std::string& key, double callerSeconds, double seconds,
            size_t written) {
    state.SetIterationTime(seconds);
    if (written != static_cast<size_t>(kLines)) {
        state.SkipWithError(("lines written: " + std::to_string(written)).c_str());
        return;
    }
    state.counters["lines/s"] = benchmark::Counter(kLines / seconds);
    state.counters["caller lines/s"] = benchmark::Counter(kLines / callerSeconds);
    Rates& r = rates()[key];
    r.written = std::max(r.written, kLines / seconds);
    r.caller = std::max(r.caller, kLines / callerSeconds);
}

void BM_Aldrix(benchmark::State& state, bool async) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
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

        auto start = std::chrono::steady_clock::now();
        writeFromThreads(threads, [logger] { logger->write(kMessage, LOG_LEVEL_ERROR); });
        std::chrono::duration<double> calls = std::chrono::steady_clock::now() - start;
        if (Aldrix::CAsyncTaskManager* mgr = CLoggerImpl::asyncTaskManager()) {
            mgr->waitIdle(std::chrono::minutes(5));
        }
        logger->release();  // closes the file, writing what is buffered
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        finish(state, std::string(async ? "async" : "sync") + "/" + std::to_string(threads),
               calls.count(), took.count(), countLinesIn(scratch.dir + "/logs"));
        CLoggerImpl::overrideSettingsDirectory("");
    }
}

void BM_Spdlog(benchmark::State& state, bool async) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Scratch scratch;
        const std::string path = scratch.dir + "/spdlog.log";
        auto start = std::chrono::steady_clock::now();
        std::chrono::duration<double> calls{};
        {
            std::shared_ptr<spdlog::details::thread_pool> pool;
            std::shared_ptr<spdlog::logger> logger;
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
            if (async) {
                pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
                logger = std::make_shared<spdlog::async_logger>(
                    "bench", sink, pool, spdlog::async_overflow_policy::block);
            } else {
                // Like the synchronous logger: every line reaches the file before the call
                // returns.
                logger = std::make_shared<spdlog::logger>("bench", sink);
                logger->flush_on(spdlog::level::trace);
            }
            logger->set_pattern("%Y-%m-%d %H:%M:%S:%e [%P]-[%t] [%l] %v");
            writeFromThreads(threads, [&logger] { logger->error(kMessage); });
            calls = std::chrono::steady_clock::now() - start;
            // Releasing the pool waits for its queue; the sink's file is closed last.
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        finish(state,
               std::string("spdlog ") + (async ? "async" : "sync") + "/" + std::to_string(threads),
               calls.count(), took.count(), countLines(path));
    }
}

void configure(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Aldrix, sync, false)->Apply(configure);
BENCHMARK_CAPTURE(BM_Spdlog, sync, false)->Apply(configure);
BENCHMARK_CAPTURE(BM_Aldrix, async, true)->Apply(configure);
BENCHMARK_CAPTURE(BM_Spdlog, async, true)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\nLines in their files per second (ratio ours / spdlog), and as the writing "
        "threads see it:\n");
    std::printf("%-10s %12s %12s %7s   %14s %14s\n", "mode/thr", "ours", "spdlog", "ratio",
                "ours caller", "spdlog caller");
    for (const char* mode : {"sync", "async"}) {
        for (int threads : {1, 4}) {
            std::string key = std::string(mode) + "/" + std::to_string(threads);
            auto ours = rates().find(key);
            auto theirs = rates().find("spdlog " + key);
            if (ours == rates().end() || theirs == rates().end()) {
                continue;
            }
            std::printf("%-10s %12.0f %12.0f %6.2fx   %14.0f %14.0f\n", key.c_str(),
                        ours->second.written, theirs->second.written,
                        ours->second.written / theirs->second.written, ours->second.caller,
                        theirs->second.caller);
        }
    }
    return 0;
}
