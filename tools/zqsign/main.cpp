// zqsign: signs program files with the product's signing identity, or ad hoc.
//
//   zqsign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] [options] FILE...
//   zqsign adhoc [options] FILE...
// options: --identifier ID (default: the file's name), --entitlements FILE.json
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZqSigner.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zqsign sign --key KEY --cert CERT [--chain CHAIN] [--identifier ID]\n"
                 "              [--entitlements JSON] FILE...\n"
                 "       zqsign adhoc [--identifier ID] [--entitlements JSON] FILE...\n");
    return 2;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    zqsign::SignOptions options;
    std::string mode = argv[1];
    if (mode == "adhoc") {
        options.adhoc = true;
    } else if (mode != "sign") {
        return usage();
    }
    std::string identifier;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string entitlementsFile;
        if (arg == "--key") {
            if (!value(&options.keyFile))
                return usage();
        } else if (arg == "--cert") {
            if (!value(&options.certFile))
                return usage();
        } else if (arg == "--chain") {
            if (!value(&options.chainFile))
                return usage();
        } else if (arg == "--identifier") {
            if (!value(&identifier))
                return usage();
        } else if (arg == "--entitlements") {
            if (!value(&entitlementsFile))
                return usage();
            std::ifstream in(entitlementsFile, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            if (!in) {
                std::fprintf(stderr, "zqsign: cannot read %s\n", entitlementsFile.c_str());
                return 1;
            }
            options.entitlementsJson = ss.str();
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty() ||
        (!options.adhoc && (options.keyFile.empty() || options.certFile.empty()))) {
        return usage();
    }
    for (const std::string& file : files) {
        options.identifier = identifier.empty() ? baseName(file) : identifier;
        std::string error = zqsign::signFile(file, options);
        if (!error.empty()) {
            std::fprintf(stderr, "zqsign: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
