// The task plug-in's runtime-log job on a log tree of 50 MiB (ZQ_BENCH_RUNTIME_LOG_MIB names
// another size) against the same steps done by standard tools in the same run: `cp -a` of the
// tree, `7z a -t7z`, the RSA blocks at the public-key rate `openssl speed rsa1024` measures,
// `md5sum` of a file of the encrypted archive's size, and `curl -F` of it to the same HTTPS
// stand-in. The job's two pauses return at once through its clock; its upload goes through the
// framework's uploader. Each side is warmed once, then ZQ_BENCH_PAIRS pairs (default 5) run in
// alternating order; printed: the median ratio with its range, each side's median, the steps,
// and the share of the job's time its RSA encryption takes (goal: ratio 1.5 or less).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataFilePack.h"
#include "PlugJobBench.h"
#include "PluginKeysTestSetup.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Log lines of a few hundred services over a few days, in 40 files in two directories.
uint64_t writeLogs(const std::string& dir, uint64_t bytes) {
    uint64_t x = 88172645463325252ULL;
    uint64_t total = 0;
    const int files = 40;
    for (int f = 0; f < files; ++f) {
        const std::string sub = f % 2 == 0 ? dir : dir + "/process";
        fs::create_directories(sub);
        std::ofstream out(sub + "/agent_" + std::to_string(f) + ".log", std::ios::trunc);
        uint64_t written = 0;
        char line[256];
        while (written < bytes / files) {
            const size_t n = zqbench::nextLogLine(x, line);
            out.write(line, static_cast<std::streamsize>(n));
            written += n;
        }
        total += written;
    }
    return total;
}

// The job's clock: no pause, the time of each noted.
class MarkingTime : public Aldrix::time::ITime {
public:
    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }
    Aldrix::ErrorCode sleepForMilliseconds(Aldrix::IAldrixUser*, uint32_t) override {
        marks.push_back(Clock::now());
        return 0;
    }
    std::vector<Clock::time_point> marks;
};

// The report service as the product's gateway does it, keeping a hard link to the packed
// archive for the RSA share measured afterwards.
class KeepingReport : public zqbench::UploadingReport {
public:
    using UploadingReport::UploadingReport;

    Aldrix::ErrorCode sendFileData(Aldrix::IAldrixUser* user, const char* path,
                                   Aldrix::IDataBundle* params, unsigned id) override {
        const std::string dir = fs::path(path).parent_path().string();
        fs::remove(keptArchive);
        ::link((dir + "/log.cab").c_str(), keptArchive.c_str());
        return UploadingReport::sendFileData(user, path, params, id);
    }

    std::string keptArchive;
};

// Runs a command with its output discarded; its wall time, or a negative value on failure.
double timed(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const zqtest::ProcessResult r = zqtest::runProcess(argv, std::chrono::minutes(10));
    const double s = seconds(Clock::now() - start);
    if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.output.c_str());
        return -1;
    }
    return s;
}

// The public-key operations per second `openssl speed rsa1024` measures (its verify rate).
double opensslPublicRate() {
    const zqtest::ProcessResult r = zqtest::runProcess(
        {"/usr/bin/openssl", "speed", "-seconds", "3", "rsa1024"}, std::chrono::minutes(2));
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("rsa 1024 bits", 0) == 0) {
            std::istringstream fields(line.substr(13));
            double sign = 0;
            double verify = 0;
            double signRate = 0;
            double verifyRate = 0;
            std::string s1;
            std::string s2;
            fields >> sign >> s1 >> verify >> s2 >> signRate >> verifyRate;
            return verifyRate;
        }
    }
    return 0;
}

struct Steps {
    double copy = 0;
    double pack = 0;
    double rsa = 0;
    double md5 = 0;
    double upload = 0;
    double total() const { return copy + pack + rsa + md5 + upload; }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    uint64_t mib = 50;
    if (const char* env = std::getenv("ZQ_BENCH_RUNTIME_LOG_MIB")) {
        mib = std::max<uint64_t>(1, std::strtoull(env, nullptr, 10));
    }
    int pairs = 5;
    if (const char* env = std::getenv("ZQ_BENCH_PAIRS")) {
        pairs = std::max(5, std::atoi(env));
    }
    zqtest::TempDir dir;
    const std::string root = dir.file("root");
    const std::string logDir = root + "/var/log/zqagent";
    const uint64_t logBytes = writeLogs(logDir, mib << 20);

    zqtest::HttpsStandin standin;
    if (!zqbench::startStandin(standin)) {
        return 1;
    }
    const std::string url = standin.url("https", "/api/logfileUpload");

    // The plug-in's configuration: this build's keys, no agent files, room for the tree.
    const std::string config = dir.file("PlugQuorvex.xml");
    const std::string xdata = zqtest::readFile(zqtest::pluginkeys::kXdataPublic);
    const std::string uninst = zqtest::readFile(zqtest::pluginkeys::kUninstPublic);
    const zqtest::ProcessResult packed = zqtest::packDataFile(
        dir.file("plain.xml"),
        "<plugin><common_configs><config name=\"xdata\" value=\"" + xdata +
            "\"/><config name=\"uninstKey\" value=\"" + uninst + "\"/></common_configs></plugin>\n",
        config, 1);
    PluginQuorvex::ConfigHelper helper;
    if (packed.exitCode != 0 || helper.readFile(zqtest::frameworkUser(), config) != 0) {
        std::fprintf(stderr, "the plug-in configuration could not be made\n");
        return 1;
    }

    MarkingTime time;
    KeepingReport report(standin);
    report.keptArchive = dir.file("kept.cab");
    PluginQuorvex::CryptWrapper crypt([]() { return zqtest::frameworkUser(); });
    zqbench::JobHost host(&helper, root, &time, &report, &crypt);
    plugtest::RecordingInstruction finisher;
    PluginQuorvex::uploadRuntimeLogTask job(&host);
    if (job.init(zqtest::frameworkUser(), &finisher) != 0) {
        return 1;
    }

    int32_t taskId = 1;
    auto ours = [&]() -> double {
        finisher.clear();
        time.marks.clear();
        auto* task = plugtest::TestInstruction::task(zqtest::frameworkUser(), 10030, taskId++);
        task->putInt("task_content.upload_max_size", 4096);
        const auto start = Clock::now();
        const Aldrix::ErrorCode rc = job.dispatchRuntimeLogTask(10030, task);
        const double s = seconds(Clock::now() - start);
        task->release();
        const std::vector<plugtest::Feedback> fb = finisher.feedback();
        if (rc != 0 || fb.size() != 1 || fb[0].status != 0) {
            std::fprintf(stderr, "the job failed: %x\n", rc);
            std::exit(1);
        }
        return s;
    };

    const double rate = opensslPublicRate();
    if (rate <= 0) {
        std::fprintf(stderr, "openssl speed gave no rate\n");
        return 1;
    }
    const std::string base = dir.file("tools");
    const std::string sent = dir.file("sent.bin");
    Steps lastSteps;
    auto tools = [&]() -> double {
        fs::remove_all(base);
        fs::create_directories(base);
        Steps st;
        st.copy = timed({"/bin/cp", "-a", logDir, base + "/agentLog"});
        st.pack = timed({"/usr/bin/7z", "a", "-bd", "-t7z", base + "/log.cab", base + "/agentLog"});
        const uint64_t blocks = (fs::file_size(base + "/log.cab") + 116) / 117;
        st.rsa = static_cast<double>(blocks) / rate;
        // A file of the encrypted archive's size stands for it: made before it is timed.
        {
            std::ofstream out(sent, std::ios::binary | std::ios::trunc);
            std::string block(128, 'e');
            for (uint64_t i = 0; i < blocks; ++i) {
                out.write(block.data(), 128);
            }
        }
        st.md5 = timed({"/usr/bin/md5sum", sent});
        st.upload = timed({"/usr/bin/curl", "-sS", "-o", "/dev/null", "--fail", "--cacert",
                           standin.caFile(), "-F", "task_id=5", "-F",
                           "md5=0123456789abcdef0123456789abcdef", "-F", "file=@" + sent, url});
        if (st.copy < 0 || st.pack < 0 || st.md5 < 0 || st.upload < 0) {
            std::exit(1);
        }
        lastSteps = st;
        return st.total();
    };

    // Warm both sides once, then alternate.
    ours();
    tools();
    std::vector<double> oursTimes;
    std::vector<double> toolTimes;
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = ours();
            b = tools();
        } else {
            b = tools();
            a = ours();
        }
        oursTimes.push_back(a);
        toolTimes.push_back(b);
        ratios.push_back(a / b);
        std::fprintf(stderr, "pair %d: job %.3f s, tools %.3f s\n", i + 1, a, b);
    }
    // The job's RSA encryption alone, on the archive of its last run.
    const auto rsaStart = Clock::now();
    if (crypt.rsaPubKeyEncryptFile(helper.fileCryptKey(), report.keptArchive.c_str(),
                                   dir.file("kept.enc").c_str()) != 0) {
        std::fprintf(stderr, "encrypting the kept archive failed\n");
        return 1;
    }
    const double rsaOurs = seconds(Clock::now() - rsaStart);
    const uint64_t archiveBytes = fs::file_size(report.keptArchive);

    std::printf(
        "runtime-log job on %.1f MiB of logs (40 files): archive %llu bytes, %llu RSA "
        "blocks, encrypted %llu bytes; %d pairs\n",
        static_cast<double>(logBytes) / (1 << 20), static_cast<unsigned long long>(archiveBytes),
        static_cast<unsigned long long>((archiveBytes + 116) / 117),
        static_cast<unsigned long long>(report.sentBytes), pairs);
    std::printf("  job:   median %.3f s (%.3f .. %.3f)\n", median(oursTimes),
                *std::min_element(oursTimes.begin(), oursTimes.end()),
                *std::max_element(oursTimes.begin(), oursTimes.end()));
    std::printf(
        "  tools: median %.3f s (%.3f .. %.3f); last: cp -a %.3f, 7z a %.3f, RSA %.3f "
        "(openssl speed: %.0f public ops/s), md5sum %.3f, curl -F %.3f\n",
        median(toolTimes), *std::min_element(toolTimes.begin(), toolTimes.end()),
        *std::max_element(toolTimes.begin(), toolTimes.end()), lastSteps.copy, lastSteps.pack,
        lastSteps.rsa, rate, lastSteps.md5, lastSteps.upload);
    std::printf("ratio job / tools: median %.2f (%.2f .. %.2f), goal 1.5 or less\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf(
        "RSA share of the job: %.0f %% (%.3f s for the archive alone; %.0f blocks/s, "
        "openssl %.0f)\n",
        100.0 * rsaOurs / median(oursTimes), rsaOurs,
        static_cast<double>((archiveBytes + 116) / 117) / rsaOurs, rate);
    standin.stop();
    return 0;
}
