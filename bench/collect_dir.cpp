// The task plug-in's directory collection of 80 MiB (selection under the 80 MiB limit,
// password zip through the 7-Zip engine, MD5, upload to the HTTPS stand-in) against the same
// work done by standard tools in the same run: `7z a -tzip -p…` of the selected files,
// `md5sum` of the archive and `curl -F` of it with the same form fields to the same stand-in.
// The directory holds nine files of log-like text; one of them does not fit and is left out
// by both sides (ZQ_BENCH_COLLECT_MIB scales the sizes). The job's upload goes through the
// framework's uploader, as the report service's gateway does. Pairs alternate after a warm-up
// (ZQ_BENCH_PAIRS, at least 5); printed: the median ratio with its range and each side's
// median (goal: ratio 1.5 or less).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "CollectDirectoryFilesTask.h"
#include "DataFilePack.h"
#include "PlugJobBench.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// `bytes` of log lines into `path`.
void writeLog(const std::string& path, uint64_t bytes, uint64_t seed) {
    uint64_t x = 88172645463325252ULL ^ seed;
    std::string text;
    text.reserve(bytes + 256);
    char line[256];
    while (text.size() < bytes) {
        text.append(line, zqbench::nextLogLine(x, line));
    }
    text.resize(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The job's clock: its one pause (only after a failed upload) returns at once.
class NoPause : public Aldrix::time::ITime {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t) override { return 0; }
};

}  // namespace

int main() {
    uint64_t mib = 80;
    if (const char* env = std::getenv("ZQ_BENCH_COLLECT_MIB")) {
        mib = std::max<uint64_t>(8, std::strtoull(env, nullptr, 10));
    }
    const uint64_t unit = (mib << 20) / 80;
    zqtest::TempDir dir;
    const std::string root = dir.file("root");
    fs::create_directories(root + "/var/log/zqagent");
    const std::string collect = dir.file("collect");
    fs::create_directories(collect);
    // In name order: seven of 11 units (77), one of 5 that would pass the limit, one of 3.
    std::vector<std::string> selected;
    for (int i = 0; i < 9; ++i) {
        const uint64_t size = i < 7 ? 11 * unit : (i == 7 ? 5 * unit : 3 * unit);
        const std::string path = collect + "/agent_" + std::to_string(i) + ".log";
        writeLog(path, size, static_cast<uint64_t>(i));
        if (i != 7) {
            selected.push_back(path);
        }
    }

    zqtest::HttpsStandin standin;
    if (!zqbench::startStandin(standin)) {
        return 1;
    }
    const std::string url = standin.url("https", "/api/logfileUpload");

    // No configuration file: the limit's default of 80 MiB and the password's default, unless
    // the size is scaled.
    PluginQuorvex::ConfigHelper config;
    if (mib != 80) {
        const std::string packed = dir.file("PlugQuorvex.xml");
        const std::string text =
            "<plugin><common_configs><config name=\"xdata\" value=\"x\"/><config "
            "name=\"uninstKey\" value=\"x\"/></common_configs><collectDirFile_configs><config "
            "name=\"maxSizeDir\" value=\"" +
            std::to_string(mib) + "\"/></collectDirFile_configs></plugin>\n";
        if (zqtest::packDataFile(dir.file("plain.xml"), text, packed, 1).exitCode != 0 ||
            config.readFile(zqtest::frameworkUser(), packed) != 0) {
            std::fprintf(stderr, "the plug-in configuration could not be made\n");
            return 1;
        }
    }

    NoPause time;
    zqbench::UploadingReport report(standin);
    zqbench::JobHost host(&config, root, &time, &report, nullptr);
    plugtest::RecordingInstruction finisher;
    PluginQuorvex::CollectDirectoryFilesTaskMgr job(&host);
    if (job.init(zqtest::frameworkUser(), &finisher) != 0) {
        return 1;
    }

    int32_t taskId = 1;
    auto ours = [&]() -> double {
        finisher.clear();
        auto* task = plugtest::TestInstruction::task(zqtest::frameworkUser(), 10290, taskId++);
        task->putText("task_content.dir_path", collect);
        Aldrix::ErrorCode rc = 0;
        const double s = zqbench::secondsOf([&] { rc = job.dispatchInstruction(task); });
        task->release();
        const std::vector<plugtest::Feedback> fb = finisher.feedback();
        if (rc != 0 || fb.size() != 1 || fb[0].status != 0) {
            std::fprintf(stderr, "the job failed: %x, %s\n", rc,
                         fb.empty() ? "no feedback" : fb[0].detail.c_str());
            return -1;
        }
        return s;
    };

    const std::string archive = dir.file("tools/collect.zip");
    fs::create_directories(dir.file("tools"));
    uint64_t toolArchiveBytes = 0;
    auto tools = [&]() -> double {
        fs::remove(archive);
        std::vector<std::string> pack{"/usr/bin/7z", "a", "-bd", "-tzip", "-pplumvestor", archive};
        pack.insert(pack.end(), selected.begin(), selected.end());
        zqtest::ProcessResult sum;
        zqtest::ProcessResult sent;
        bool ok = true;
        const double s = zqbench::secondsOf([&] {
            ok = zqtest::runProcess(pack, std::chrono::minutes(10)).exitCode == 0;
            sum = zqtest::runProcess({"/usr/bin/md5sum", archive}, std::chrono::minutes(2));
            sent = zqtest::runProcess(
                {"/usr/bin/curl", "-sS", "-o", "/dev/null", "--fail", "--cacert", standin.caFile(),
                 "-F", "md5=" + sum.output.substr(0, 32), "-F", "task_id=1", "-F", "upload_type=4",
                 "-F", "file=@" + archive, url},
                std::chrono::minutes(10));
        });
        if (!ok || sum.exitCode != 0 || sent.exitCode != 0) {
            std::fprintf(stderr, "a tool failed: %s %s\n", sum.output.c_str(), sent.output.c_str());
            return -1;
        }
        toolArchiveBytes = fs::file_size(archive);
        return s;
    };

    const zqbench::Comparison c = zqbench::comparePaired(tools, ours);
    std::printf(
        "directory collection of %llu MiB selected from %.1f MiB (9 files, one left out): job "
        "archive %llu bytes, 7z archive %llu bytes\n",
        static_cast<unsigned long long>(mib),
        static_cast<double>((mib << 20) + 5 * unit) / (1 << 20),
        static_cast<unsigned long long>(report.sentBytes),
        static_cast<unsigned long long>(toolArchiveBytes));
    zqbench::printRatio("job / (7z a -tzip -p + md5sum + curl -F)", c, "goal 1.5 or less");
    standin.stop();
    return c.failed ? 1 : 0;
}
