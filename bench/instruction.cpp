// Instruction conversion: a 1 MiB strategy (200 sections with numbers, texts, string arrays,
// nested objects and texts that hold JSON) parsed by a worker's instruction manager and turned
// into one instruction data object per section (every value put into its framework bundle),
// against JsonCpp parsing the same text and walking every value of it, in one run.
//
// The two sides run in pairs after a warm-up, the order alternating from pair to pair; each
// side of a pair is the best of a few rounds. Printed: the median ratio of the pairs
// (instruction objects / JsonCpp) with its range. Goal: 2 or less.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IAldrix.h"
#include "instruction/CInstructionMgr.h"
#include "packages/aldrix/CAldrix.h"

namespace {

using Clock = std::chrono::steady_clock;

Aldrix::IAldrixUser* g_user = nullptr;
size_t g_sections = 0;
size_t g_values = 0;

std::string quoted(const std::string& text) {
    return Json::valueToQuotedString(text.c_str());
}

// One section: about 3.5 KiB and `payload` bytes of plain text.
std::string section(int n, size_t payload) {
    std::string s = "{\"enable\":" + std::to_string(n % 2) + ",\"level\":" + std::to_string(n) +
                    ",\"ratio\":" + std::to_string(n) + ".25,\"name\":\"section-" +
                    std::to_string(n) + " \xe7\xad\x96\xe7\x95\xa5\",\"paths\":[";
    for (int i = 0; i < 24; ++i) {
        s += (i == 0 ? "" : ",") + quoted("/Library/Application Support/Vendor/" +
                                          std::to_string(n) + "/item-" + std::to_string(i));
    }
    s += "],\"rules\":{";
    for (int r = 0; r < 8; ++r) {
        const std::string inner = "{\"id\":" + std::to_string(n * 100 + r) +
                                  ",\"action\":\"block\",\"targets\":[\"a.exe\",\"b.exe\"],"
                                  "\"when\":{\"hour\":" +
                                  std::to_string(r) + ",\"weekday\":true}}";
        s += std::string(r == 0 ? "" : ",") + "\"rule" + std::to_string(r) +
             "\":{\"text\":" + quoted(inner) +
             ",\"note\":" + quoted("plain note number " + std::to_string(r)) +
             ",\"limits\":{\"cpu\":" + std::to_string(10 + r) +
             ",\"mem\":" + std::to_string(4096 + r) +
             ",\"id64\":" + std::to_string(5000000000LL + r) + "}}";
    }
    s += "},\"payload\":" + quoted(std::string(payload, 'x')) + "}";
    return s;
}

std::string strategyWith(size_t payload) {
    std::string text = "{";
    for (int n = 0; n < 200; ++n) {
        text += std::string(n == 0 ? "" : ",") + "\"sec" + std::to_string(n) +
                "\":" + section(n, payload);
    }
    return text + "}";
}

// 200 sections whose plain texts fill the strategy up to about `bytes`.
std::string makeStrategy(size_t bytes) {
    const size_t bare = strategyWith(0).size();
    return strategyWith(bare < bytes ? (bytes - bare) / 200 : 0);
}

// What a plug-in would do with nothing: the object is made, then released.
Aldrix::ErrorCode takeNothing(std::string&, Quorvex::instruction::IInstructionData*) {
    ++g_sections;
    return 0;
}

void walk(const Json::Value& v, size_t& sum) {
    switch (v.type()) {
        case Json::objectValue:
            for (auto it = v.begin(); it != v.end(); ++it) {
                const char* end = nullptr;
                const char* name = it.memberName(&end);
                sum += static_cast<size_t>(end - name);
                walk(*it, sum);
            }
            break;
        case Json::arrayValue:
            for (const Json::Value& e : v) {
                walk(e, sum);
            }
            break;
        case Json::stringValue: {
            const char* b = nullptr;
            const char* e = nullptr;
            v.getString(&b, &e);
            sum += static_cast<size_t>(e - b);
            break;
        }
        case Json::intValue:
        case Json::uintValue:
            sum += static_cast<size_t>(v.asLargestUInt() & 0xff);
            break;
        case Json::realValue:
            sum += static_cast<size_t>(v.asDouble()) & 0xff;
            break;
        case Json::booleanValue:
            sum += v.asBool() ? 1 : 0;
            break;
        default:
            break;
    }
    ++g_values;
}

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
double jsonCppOnce(const std::string& text) {
    const auto t0 = Clock::now();
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) {
        std::fprintf(stderr, "JsonCpp could not parse the strategy\n");
        std::exit(1);
    }
    size_t sum = 0;
    walk(root, sum);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

double instructionsOnce(Quorvex::CInstructionMgr* mgr, const std::string& text) {
    const auto t0 = Clock::now();
    if (mgr->distributeInstructionInThisProcess("agent_strategy", text.c_str()) != 0) {
        std::fprintf(stderr, "the strategy was not handed out\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class F>
double bestOf(int rounds, F&& once) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, once());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &g_user) != 0 ||
        g_user == nullptr) {
        std::fprintf(stderr, "the framework did not start\n");
        return 1;
    }
    int pairs = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--pairs=", 0) == 0) {
            pairs = std::max(5, std::atoi(argv[i] + 8));
        }
    }
    const std::string text = makeStrategy(size_t{1} << 20);
    auto* mgr = new Quorvex::CInstructionMgr;
    Quorvex::CInstructionMgr::Host host;
    host.role = Aldrix::ProcessRole_Worker;  // no cache, no workers: the conversion alone
    host.user = g_user;
    host.distribute = &takeNothing;
    mgr->setHost(host);

    // Warm-up of both sides, and the sizes of the work.
    g_sections = 0;
    instructionsOnce(mgr, text);
    const size_t sections = g_sections;
    g_values = 0;
    jsonCppOnce(text);
    const size_t values = g_values;
    for (int i = 0; i < 2; ++i) {
        instructionsOnce(mgr, text);
        jsonCppOnce(text);
    }

    std::vector<double> ratios;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int p = 0; p < pairs; ++p) {
        double a = 0;
        double b = 0;
        if (p % 2 == 0) {
            a = bestOf(3, [&] { return instructionsOnce(mgr, text); });
            b = bestOf(3, [&] { return jsonCppOnce(text); });
        } else {
            b = bestOf(3, [&] { return jsonCppOnce(text); });
            a = bestOf(3, [&] { return instructionsOnce(mgr, text); });
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(a / b);
        std::printf(
            "pair %d: instruction objects %.2f ms, JsonCpp parse + walk %.2f ms, ratio %.2f\n",
            p + 1, a, b, a / b);
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "\n%zu bytes, %zu sections, %zu JSON values: instruction objects %.2f ms, JsonCpp parse + "
        "walk %.2f ms (medians of %d pairs)\nratio %.2f (range %.2f to %.2f; goal: 2 or less)\n",
        text.size(), sections, values, median(ours), median(theirs), pairs, median(ratios),
        sorted.front(), sorted.back());
    g_user->release();
    return 0;
}
