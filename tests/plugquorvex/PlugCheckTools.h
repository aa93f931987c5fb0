// The outside tools that check what the task plug-in wrote: openssl decrypts its blocks, 7z
// reads its archives, md5sum hashes its uploads.
#pragma once

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace plugtest {

// Runs a tool found on PATH; its result.
inline zqtest::ProcessResult tool(std::vector<std::string> argv, const std::string& cwd = "") {
    for (const char* d : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        if (::access((d + argv[0]).c_str(), X_OK) == 0) {
            argv[0] = d + argv[0];
            break;
        }
    }
    return zqtest::runProcess(argv, std::chrono::seconds(120), cwd);
}

// `md5sum` of a file (lower-case hexadecimal).
inline std::string md5sum(const std::string& path) {
    const zqtest::ProcessResult r = tool({"md5sum", path});
    return r.exitCode == 0 ? r.output.substr(0, 32) : std::string();
}

// Decrypts an encrypted file block by block with `privateKey` (128-byte blocks, PKCS #1 v1.5)
// through `openssl pkeyutl` into `out`; whether every block decrypted.
inline bool decryptBlocks(const std::string& encrypted, const std::string& privateKey,
                          const std::string& out, const std::string& work) {
    const std::string bytes = zqtest::readFile(encrypted);
    if (bytes.size() % 128 != 0) {
        return false;
    }
    std::string plain;
    for (size_t at = 0; at < bytes.size(); at += 128) {
        zqtest::writeFile(work + "/block.bin", bytes.substr(at, 128));
        const zqtest::ProcessResult r = tool(
            {"openssl", "pkeyutl", "-decrypt", "-inkey", privateKey, "-pkeyopt",
             "rsa_padding_mode:pkcs1", "-in", work + "/block.bin", "-out", work + "/plain.bin"});
        if (r.exitCode != 0) {
            return false;
        }
        plain += zqtest::readFile(work + "/plain.bin");
    }
    zqtest::writeFile(out, plain);
    return true;
}

// The entries of a 7z archive: path -> modification time text ("YYYY-MM-DD hh:mm:ss"), from
// `7z l -slt`; empty when 7z does not read it.
inline std::map<std::string, std::string> archiveEntries(const std::string& archive) {
    std::map<std::string, std::string> out;
    const zqtest::ProcessResult r = tool({"7z", "l", "-slt", archive});
    if (r.exitCode != 0) {
        return out;
    }
    std::istringstream lines(r.output);
    std::string line;
    std::string path;
    bool inEntries = false;
    while (std::getline(lines, line)) {
        if (line == "----------") {
            inEntries = true;
        } else if (inEntries && line.rfind("Path = ", 0) == 0) {
            path = line.substr(7);
            out[path] = "";
        } else if (inEntries && line.rfind("Modified = ", 0) == 0 && !path.empty()) {
            out[path] = line.substr(11, 19);
        }
    }
    return out;
}

}  // namespace plugtest
