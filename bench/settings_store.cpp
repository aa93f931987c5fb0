// The settings store against the bare file work it stands on, printed as ratios (store time /
// baseline time; the cost of the lock, the refresh check and the JSON on top of the I/O):
//   put:  putBundleValue on a section of N keys, against writing the same JSON text to a
//         temporary file, fsync and rename under a plain mutex; 1 and 2 threads, each thread
//         with its own store, so the second thread waits on the section's named lock;
//   read: getBundleValue of an unchanged section, against one stat of its file.
// Everything lives in one temp directory removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "BenchReporter.h"
#include "NamedMutex.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CSettingStrorageImpl.h"

namespace {

std::string s_dir;
const char* const kSection = "bench.section";

Aldrix::ISettingStrorage* openStore() {
    Aldrix::IAldrixUnknown* unk = nullptr;
    Aldrix::CSettingStrorageImpl::InternalCreateInstance(&unk);
    void* p = nullptr;
    unk->queryInterface("ISettingStrorage", &p);
    unk->release();
    auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
    store->openStrorage(kSection);
    return store;
}

// The section's text with n keys, as the store writes it.
std::string sectionText(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        text += (i != 0 ? ",\"" : "\"") + std::string("setting.key.") + std::to_string(i) +
                "\":{\"type\":5,\"value\":" + std::to_string(i) + "}";
    }
    return text + "}\n";
}

void BM_RawReplace(benchmark::State& state) {
    static std::mutex lock;
    const std::string text = sectionText(static_cast<int>(state.range(0)));
    const std::string path = s_dir + "/raw." + std::to_string(state.thread_index());
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        std::string temp = s_dir + "/.raw.XXXXXX";
        int fd = mkstemp(&temp[0]);
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            fsync(fd) != 0) {
            state.SkipWithError("write");
        }
        close(fd);
        rename(temp.c_str(), path.c_str());
        int dir = open(s_dir.c_str(), O_RDONLY | O_DIRECTORY);
        fsync(dir);
        close(dir);
    }
}

void BM_SettingsPut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Aldrix::ISettingStrorage* store = openStore();
    if (state.thread_index() == 0) {
        store->clearBundle();
        for (int i = 0; i < n; ++i) {
            const int32_t v = i;
            store->putBundleValue(("setting.key." + std::to_string(i)).c_str(), Aldrix::VT_INT32,
                                  &v, sizeof(v), true);
        }
    }
    int32_t v = 0;
    for (auto _ : state) {
        ++v;
        store->putBundleValue("setting.key.0", Aldrix::VT_INT32, &v, sizeof(v), true);
    }
    store->release();
}

void BM_RawStat(benchmark::State& state) {
    const std::string path = s_dir + "/" + kSection;
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stat(path.c_str(), &st));
    }
}

void BM_SettingsRead(benchmark::State& state) {
    Aldrix::ISettingStrorage* store = openStore();
    int32_t v = 0;
    for (auto _ : state) {
        size_t len = sizeof(v);
        benchmark::DoNotOptimize(store->getBundleValue("setting.key.0", Aldrix::VT_INT32,
                                                       reinterpret_cast<unsigned char*>(&v), &len));
    }
    store->release();
}

BENCHMARK(BM_RawReplace)->Arg(10)->Arg(200)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_SettingsPut)->Arg(10)->Arg(200)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_RawStat)->Arg(200);
BENCHMARK(BM_SettingsRead)->Arg(200);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/zqbench-settings-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    s_dir = tmpl;
    Aldrix::CAldrix::instance()->m_bundleDir = s_dir;
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-30s %14s %14s %8s\n", "case", "baseline", "store", "ratio");
    const std::pair<std::string, std::string> pairs[] = {
        {"BM_RawReplace/10/real_time/threads:1", "BM_SettingsPut/10/real_time/threads:1"},
        {"BM_RawReplace/10/real_time/threads:2", "BM_SettingsPut/10/real_time/threads:2"},
        {"BM_RawReplace/200/real_time/threads:1", "BM_SettingsPut/200/real_time/threads:1"},
        {"BM_RawReplace/200/real_time/threads:2", "BM_SettingsPut/200/real_time/threads:2"},
        {"BM_RawStat/200", "BM_SettingsRead/200"},
    };
    for (const auto& p : pairs) {
        auto base = reporter.times.find(p.first);
        auto ours = reporter.times.find(p.second);
        if (base == reporter.times.end() || ours == reporter.times.end()) {
            continue;
        }
        std::printf("%-30s %14.1f %14.1f %8.2f\n", p.second.c_str(), base->second, ours->second,
                    ours->second / base->second);
    }
    benchmark::Shutdown();
    int id = semget(Aldrix::namedMutexKey("ZQ-bench.section"), 1, 0);
    if (id >= 0) {
        semctl(id, 0, IPC_RMID);
    }
    std::filesystem::remove_all(s_dir);
    return 0;
}
