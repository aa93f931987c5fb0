// The task plug-in's direct upload (`FileUpload`) of a 50 MiB file (ZQ_BENCH_UPLOAD_MIB names
// another size) to the HTTPS stand-in's "logfileUpload", against `curl -F` sending the same
// form (the same four fields, the path as text and the file streamed as
// application/octet-stream) to the same stand-in with the same CA, in the same run. The
// stand-in's journal is cleared between samples, outside the timed part. Both sides are
// warmed once, then ZQ_BENCH_PAIRS pairs (at least five) run in alternating order; printed:
// the median ratio with its range and each side's median (goal: 1.2 or less).
//
// The upload writes one line to standard error per block it reads; standard error goes to
// /dev/null for the whole run, for both sides.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchReporter.h"
#include "FileUpload.h"
#include "FrameworkUser.h"
#include "ISettingStrorage.h"
#include "PlugJobBench.h"
#include "TestSupport.h"
#include "packages/aldrix/CAldrix.h"

namespace fs = std::filesystem;

namespace {

constexpr char kApi[] = "/api/logfileUpload";

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// `mib` MiB of incompressible bytes.
void writePayload(const std::string& path, uint64_t mib) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::string block(1 << 20, '\0');
    for (uint64_t m = 0; m < mib; ++m) {
        for (size_t i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&block[i], &x, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

}  // namespace

int main() {
    uint64_t mib = 50;
    if (const char* env = std::getenv("ZQ_BENCH_UPLOAD_MIB")) {
        mib = std::max<uint64_t>(1, std::strtoull(env, nullptr, 10));
    }
    zqtest::TempDir dir;
    zqtest::HttpsStandin standin;
    if (!zqbench::startStandin(standin)) {
        return 1;
    }

    // The install tree the upload reads, and the agent's identity in the settings.
    const std::string install = dir.file("install/");
    writeFile(install + "framework/gateway.xml",
              "<gateway><configs><config name=\"host\" value=\"127.0.0.1\"/></configs>"
              "</gateway>\n");
    writeFile(install + "framework/NetConfig.xml",
              "<NetConfig><configs><config name=\"logfileUpload\" API=\"" + std::string(kApi) +
                  "\" port=\"" + std::to_string(standin.port("https")) +
                  "\" protocol=\"https\"/></configs></NetConfig>\n");
    fs::copy_file(standin.caFile(), install + "framework/cacert.pem");
    Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle/");
    auto* store = zqtest::createThrough<Aldrix::ISettingStrorage>("aldrix.ISettingStrorage");
    if (store == nullptr || store->openStrorage("agent.common.attr") != 0) {
        std::fprintf(stderr, "no settings store\n");
        return 1;
    }
    const char uuid[] = "bench-uuid";
    const char umid[] = "bench-umid";
    store->putBundleValue("agent.client.uuid", Aldrix::VT_UTF8, uuid, sizeof(uuid), true);
    store->putBundleValue("agent.client.umid", Aldrix::VT_UTF8, umid, sizeof(umid), true);
    store->release();
    plugtest::PluginStandins standins(zqtest::frameworkUser());
    standins.installDir.set(install);

    const std::string payload = dir.file("log.cab");
    writePayload(payload, mib);
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const std::string url = standin.url("https", kApi);

    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet < 0 || ::dup2(quiet, STDERR_FILENO) < 0) {
        return 1;
    }

    PluginQuorvex::_TASK_CONTENT content;
    content.taskId = 10030;
    content.digest = digest;
    const zqbench::Sample ours = [&]() -> double {
        PluginQuorvex::FileUpload upload(&standins.user);
        Aldrix::ErrorCode rc = 0;
        const double s = zqbench::secondsOf(
            [&] { rc = upload.uploadFile(zqtest::frameworkUser(), payload, content); });
        standin.reset();
        return rc == 0 ? s : -1;
    };
    const zqbench::Sample curl = [&]() -> double {
        zqtest::ProcessResult r;
        const double s = zqbench::secondsOf([&] {
            r = zqtest::runProcess({"/usr/bin/curl",
                                    "-sS",
                                    "--fail",
                                    "-o",
                                    "/dev/null",
                                    "--noproxy",
                                    "*",
                                    "--cacert",
                                    install + "framework/cacert.pem",
                                    "--max-time",
                                    "30",
                                    "-F",
                                    std::string("uuid=") + uuid,
                                    "-F",
                                    std::string("umid=") + umid,
                                    "-F",
                                    "task_id=10030",
                                    "-F",
                                    "md5=" + digest,
                                    "-F",
                                    "file=" + payload,
                                    "-F",
                                    "file=@" + payload + ";type=application/octet-stream",
                                    url},
                                   std::chrono::minutes(2));
        });
        standin.reset();
        return r.exitCode == 0 ? s : -1;
    };

    const zqbench::Comparison c = zqbench::comparePaired(curl, ours);
    char what[96];
    std::snprintf(what, sizeof(what), "FileUpload of %llu MiB vs curl -F",
                  static_cast<unsigned long long>(mib));
    zqbench::printRatio(what, c, "(goal: 1.2 or less)");
    return c.failed ? 1 : 0;
}
