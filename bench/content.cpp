// The first read of a name in a content class of 10,000 names, with nothing of the class
// known to the process (the store's caches, of values and of class texts, dropped before every
// read: as a fresh process reads it), against reading the class file and parsing it, which is
// what every first read cost when each one parsed the whole file. Goal: a first read of 1 ms
// or less. Both sides are warmed, then run in pairs whose order alternates.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchReporter.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/content/ContentStorageHelper.h"
#include "packages/encoding/CBase64EncodingImpl.h"
#include "system/jsontext.h"

using Aldrix::content::ContentStorageHelper;

namespace {

constexpr int kNames = 10000;
constexpr int kReadsPerSample = 50;
const char kClass[] = "bench_class";

double firstReads() {
    static int next = 0;
    bool ok = true;
    const double seconds = zqbench::secondsOf([&] {
        for (int i = 0; i < kReadsPerSample && ok; ++i) {
            ContentStorageHelper::clearCache();  // nothing of the class known: a first read
            const std::string name = "name" + std::to_string(next++ % kNames);
            int32_t v = -1;
            size_t len = sizeof(v);
            ok = ContentStorageHelper(kClass).getContent(name.c_str(), true, Aldrix::VT_INT32,
                                                         reinterpret_cast<uint8_t*>(&v), &len) == 0;
        }
    });
    return ok ? seconds : -1;
}

double parses(const std::string& path) {
    bool ok = true;
    const double seconds = zqbench::secondsOf([&] {
        for (int i = 0; i < kReadsPerSample && ok; ++i) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            Json::Value root;
            ok = sys::json::parseJsonText(s.data(), s.data() + s.size(), root) ==
                     Aldrix::ALDRIX_OK &&
                 root.size() == kNames;
        }
    });
    return ok ? seconds : -1;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zqbench-content-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    const std::string dir = std::string(tmpl) + "/";
    Aldrix::IAldrixUser* user = nullptr;
    Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
    Aldrix::CAldrix::instance()->m_contentDir = dir;
    int rc = 1;
    // The class file as the writer makes it, written at once (10,000 writes would each
    // rewrite the whole file).
    Json::Value root(Json::objectValue);
    for (int32_t i = 0; i < kNames; ++i) {
        Aldrix::ErrorCode encodeRc = Aldrix::ALDRIX_OK;
        Json::Value entry(Json::objectValue);
        entry["type"] = static_cast<int>(Aldrix::VT_INT32);
        entry["value"] = Aldrix::encoding::CBase64EncodingImpl::instance()->base64Encode_inl(
            reinterpret_cast<const unsigned char*>(&i), sizeof(i),
            Aldrix::encoding::BASE64_FLAG_NONE, &encodeRc);
        root["name" + std::to_string(i)] = entry;
    }
    std::string text;
    sys::json::appendCompactText(root, sys::json::CompactTextOptions{}, text);
    std::ofstream(dir + kClass, std::ios::binary) << text;
    int32_t check = -1;
    size_t checkLen = sizeof(check);
    const bool filled = ContentStorageHelper(kClass).getContent("name77", false, Aldrix::VT_INT32,
                                                                reinterpret_cast<uint8_t*>(&check),
                                                                &checkLen) == 0 &&
                        check == 77;
    if (filled) {
        const std::string path = dir + kClass;
        const zqbench::Comparison c =
            zqbench::comparePaired([&] { return parses(path); }, firstReads, zqbench::Ratio::Time,
                                   zqbench::pairCount(), zqbench::selfAndChildrenCpuSeconds);
        zqbench::printRatio("first read of a name in a class of 10,000, read/parse of the file", c,
                            "");
        if (!c.failed) {
            std::printf("  first read %.3f ms (goal <= 1 ms), read and parse %.3f ms\n",
                        c.oursMedian() * 1e3 / kReadsPerSample,
                        c.baseMedian() * 1e3 / kReadsPerSample);
        }
        zqbench::printLoadAverage();
        rc = c.failed ? 1 : 0;
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
