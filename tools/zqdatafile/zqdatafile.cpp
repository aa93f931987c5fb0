// Packs a plain file into one of the maker's encrypted data files (DataFilePacker.h).
//
//   zqdatafile pack --type <1-4> --key <private-key.pem> --in <plain file> --out <data file>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "DataFilePacker.h"

namespace {

int usage() {
    std::cerr << "usage: zqdatafile pack --type <1-4> --key <private-key.pem> --in <plain file>"
                 " --out <data file>\n";
    return 2;
}

int fail(const std::string& what) {
    std::cerr << "zqdatafile: " << what << "\n";
    return 1;
}

bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "pack") != 0) {
        return usage();
    }
    std::string typeText, keyPath, inPath, outPath;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        std::string* slot = opt == "--type"  ? &typeText
                            : opt == "--key" ? &keyPath
                            : opt == "--in"  ? &inPath
                            : opt == "--out" ? &outPath
                                             : nullptr;
        if (slot == nullptr) {
            return usage();
        }
        *slot = argv[i + 1];
    }
    if (argc % 2 != 0 || typeText.size() != 1 || typeText[0] < '1' || typeText[0] > '4' ||
        keyPath.empty() || inPath.empty() || outPath.empty()) {
        return usage();
    }

    std::string payload;
    if (!readWhole(inPath, payload)) {
        return fail("cannot read " + inPath);
    }
    std::string error;
    const std::string packed = zqdatafile::pack(typeText[0] - '0', keyPath, payload, error);
    if (packed.empty()) {
        return fail(error);
    }

    // Written beside the target and renamed, so a failed run never leaves half a file.
    std::string temp = outPath + ".part";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        f.close();
        if (!f) {
            std::remove(temp.c_str());
            return fail("cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), outPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot write " + outPath);
    }
    return 0;
}
