#include "DataFilePack.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "DataFileTestSetup.h"
#include "system/safefile.h"

namespace zqtest {

namespace {

namespace fs = std::filesystem;

// Everything a packed file depends on, as one text: a kept file is used only when its
// record holds exactly this (a collision of the name's hash finds a different record).
std::string packInputs(const std::string& keyPath, int type, const std::string& plainText) {
    struct stat st {};
    if (::stat(datafile::kPackerPath, &st) != 0) {
        return "";
    }
    const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                                 std::to_string(st.st_size) + ":" +
                                 std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec);
    const std::string key = readFile(keyPath);
    if (key.empty()) {
        return "";
    }
    return identity + "\n" + std::to_string(type) + "\n" + std::to_string(key.size()) + "\n" + key +
           std::to_string(plainText.size()) + "\n" + plainText;
}

// A record: the inputs' length, the inputs, the packed file's length, the packed file.
std::string record(const std::string& inputs, const std::string& packed) {
    return std::to_string(inputs.size()) + "\n" + inputs + std::to_string(packed.size()) + "\n" +
           packed;
}

bool packedFrom(const std::string& rec, const std::string& inputs, std::string& packed) {
    const std::string head = std::to_string(inputs.size()) + "\n";
    if (rec.size() < head.size() + inputs.size() || rec.compare(0, head.size(), head) != 0 ||
        rec.compare(head.size(), inputs.size(), inputs) != 0) {
        return false;
    }
    const size_t at = head.size() + inputs.size();
    const size_t end = rec.find('\n', at);
    if (end == std::string::npos || end == at) {
        return false;
    }
    const std::string length = rec.substr(at, end - at);
    if (length.find_first_not_of("0123456789") != std::string::npos ||
        std::to_string(rec.size() - end - 1) != length) {
        return false;
    }
    packed = rec.substr(end + 1);
    return !packed.empty();
}

}  // namespace

ProcessResult packDataFile(const std::string& plainPath, const std::string& plainText,
                           const std::string& out, int type, int keyType) {
    writeFile(plainPath, plainText);
    const std::string keyPath = datafile::kPrivateKeys[(keyType != 0 ? keyType : type) - 1];
    const std::string build = buildDir();
    const std::string inputs = build.empty() ? "" : packInputs(keyPath, type, plainText);
    fs::path kept;
    if (!inputs.empty()) {
        std::error_code ec;
        const fs::path dir = fs::path(build) / "test-cache" / "datafiles";
        fs::create_directories(dir, ec);
        kept = dir / (std::to_string(std::hash<std::string>{}(inputs)) + ".rec");
        std::string packed;
        if (packedFrom(readFile(kept.string()), inputs, packed)) {
            writeFile(out, packed);
            ProcessResult copied;
            copied.exitCode = 0;
            return copied;
        }
    }
    ProcessResult r = runProcess({datafile::kPackerPath, "pack", "--type", std::to_string(type),
                                  "--key", keyPath, "--in", plainPath, "--out", out});
    if (r.exitCode == 0 && !r.timedOut && !kept.empty()) {
        const std::string packed = readFile(out);
        if (!packed.empty()) {
            // Replaced whole: tests running at the same time read a record whole or not at all.
            const std::string rec = record(inputs, packed);
            sys::replaceFile(kept.c_str(), rec.data(), rec.size(), 0644);
        }
    }
    return r;
}

}  // namespace zqtest
