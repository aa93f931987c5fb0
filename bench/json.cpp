// JSON parse and compact write through the framework's reader and writer objects against raw
// JsonCpp (classic Json::Reader, Json::FastWriter) on the same 1 MiB and 5 MiB documents.
// Printed afterwards as ratios: framework time / JsonCpp time (below 1 is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchReporter.h"
#include "packages/encoding/json/CJsonObjects.h"
#include "packages/encoding/json/CJsonValueImpl.h"
#include "system/jsontext.h"

using namespace Aldrix::encoding::json;

namespace {

// The reader and writer want a user but never look at it.
const Aldrix::IAldrixUser* benchUser() {
    // Only the address matters: a static gives a non-null pointer that stays valid for the whole
    // run. Nothing may read a user through it.
    static const char token = 0;
    return reinterpret_cast<const Aldrix::IAldrixUser*>(&token);
}

// A document of report-like records, at least `bytes` long in compact form.
const std::string& documentText(size_t bytes) {
    // Each size is built once and then shared by the benchmarks and their repeated runs. Map
    // entries keep their address when another size is added, so the returned reference stays
    // valid.
    static std::map<size_t, std::string> cache;
    std::string& text = cache[bytes];
    if (!text.empty()) {
        return text;
    }
    Json::Value root(Json::objectValue);
    Json::Value& records = root["records"];
    // The size tested here changes only when the text is rewritten, at i = 0, 256, 512 and so on.
    // The loop therefore ends right after a rewrite, and the document can pass `bytes` by up to
    // 256 records.
    for (int i = 0; text.size() < bytes; ++i) {
        Json::Value r(Json::objectValue);
        r["id"] = i;
        r["name"] = "record-" + std::to_string(i);
        r["score"] = i / 7.0;
        r["active"] = (i % 3) == 0;
        r["path"] = "/var/lib/agent/data/" + std::to_string(i * 31) + "/file.bin";
        // Quotes and a tab must be escaped in JSON, so writers can't just copy this string
        // through, and readers have escapes to undo.
        r["note"] = "\xe6\x96\x87\xe4\xbb\xb6 scanned, \"quoted\" and tab\tseparated";
        Json::Value& nested = r["nested"];
        for (int k = 0; k < 4; ++k) {
            // The first append turns the null member into an array; record 2 gets 0, 2, 4, 6.
            nested["list"].append(i * k);
        }
        nested["none"] = Json::Value();
        records.append(r);
        if (i % 256 == 0) {
            // Emptied first so that the loop measures one document, not several in a row.
            text.clear();
            sys::json::appendCompactText(root, sys::json::CompactTextOptions{}, text);
        }
    }
    text.clear();
    sys::json::appendCompactText(root, sys::json::CompactTextOptions{}, text);
    return text;
}

size_t sizeFor(int64_t mib) {
    // A shift by 20 multiplies by 1,048,576, so 5 gives 5,242,880 bytes.
    return static_cast<size_t>(mib) << 20;
}

void BM_ParseJsonCpp(benchmark::State& state) {
    const std::string& text = documentText(sizeFor(state.range(0)));
    for (auto _ : state) {
        // Declared inside the loop so that freeing the tree is timed too, as release() is on the
        // framework side.
        Json::Value root;
        Json::Reader reader;
        bool ok = reader.parse(text.data(), text.data() + text.size(), root, false);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseFramework(benchmark::State& state) {
    const std::string& text = documentText(sizeFor(state.range(0)));
    for (auto _ : state) {
        ISafeJsonValue* root = nullptr;
        if (CJsonReaderImpl::instance()->loadFromJsonString(benchUser(), text.c_str(), &root) !=
            0) {
            state.SkipWithError("parse failed");
            // SkipWithError doesn't leave the loop by itself, and there is no tree to release
            // after a failed parse.
            break;
        }
        root->release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteJsonCpp(benchmark::State& state) {
    const std::string& text = documentText(sizeFor(state.range(0)));
    Json::Value root;
    // Parsed before the loop, so only writing is timed.
    Json::Reader().parse(text, root, false);
    Json::FastWriter writer;
    for (auto _ : state) {
        std::string out = writer.write(root);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteFramework(benchmark::State& state) {
    const std::string& text = documentText(sizeFor(state.range(0)));
    ISafeJsonValue* root = nullptr;
    CJsonReaderImpl::instance()->loadFromJsonString(benchUser(), text.c_str(), &root);
    Aldrix::IAldrixUnknown* unk = nullptr;
    CJsonWriterImpl::InternalCreateInstance(&unk);
    void* p = nullptr;
    unk->queryInterface("ISafeJsonFastWriter", &p);
    // The writer pointer holds a reference of its own, given back after the loop, so the first one
    // can go now.
    unk->release();
    auto* writer = static_cast<ISafeJsonFastWriter*>(p);
    // A caller that keeps a buffer large enough needs one call per text.
    std::vector<char> buffer(text.size() + 64);
    for (auto _ : state) {
        // Passed by address, so it is set to the full capacity again before each call.
        size_t length = buffer.size();
        if (writer->writeToString(benchUser(), root, buffer.data(), &length) != 0) {
            state.SkipWithError("write failed");
            // Leaves only the loop, so the writer and the tree are still released below.
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    writer->release();
    root->release();
}

// The argument is the size in MiB and becomes the name's suffix; main looks results up by these
// names, so a renamed function or changed size must be changed there too.
BENCHMARK(BM_ParseJsonCpp)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFramework)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonCpp)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFramework)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zqbench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-8s %-6s %14s %14s %8s\n", "step", "size", "JsonCpp ms", "framework ms",
                "ratio");
    for (const char* step : {"Parse", "Write"}) {
        for (int mib : {1, 5}) {
            // With step "Parse" and 5 MiB the keys are "BM_ParseJsonCpp/5" and
            // "BM_ParseFramework/5".
            std::string suffix = "/" + std::to_string(mib);
            auto raw = reporter.times.find(std::string("BM_") + step + "JsonCpp" + suffix);
            auto ours = reporter.times.find(std::string("BM_") + step + "Framework" + suffix);
            // A ratio needs both sides; a run filtered down to one of them prints no row.
            if (raw == reporter.times.end() || ours == reporter.times.end()) {
                continue;
            }
            std::printf("%-8s %3d MiB %14.2f %14.2f %8.2f\n", step, mib, raw->second, ours->second,
                        ours->second / raw->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
