// A settings section file written by someone else: any bytes are read (or set aside as
// corrupt) without a crash, every value reads back under its own type, and after a write
// another reader of the section sees the same values.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IDataBundle.h"
#include "packages/aldrix/bundle/CFileDataBundleImpl.h"
#include "support/FuzzFramework.h"
#include "support/FuzzScratch.h"

using namespace Aldrix;

namespace {

const std::string& scratch() {
    return zqfuzz::scratchDir("settings");
}

void emptyScratch() {
    DIR* d = ::opendir(scratch().c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            ::unlink((scratch() + "/" + name).c_str());
        }
    }
    ::closedir(d);
}

IDataBundle* openSection(const std::string& path) {
    IAldrixUnknown* unk = nullptr;
    if (CFileDataBundleImpl::InternalCreateInstance(&unk, path.c_str()) != ALDRIX_OK) {
        std::abort();
    }
    void* p = nullptr;
    unk->queryInterface("IDataBundle", &p);
    unk->release();
    return static_cast<IDataBundle*>(p);
}

// Every key with its type and stored bytes.
std::vector<std::string> contentOf(IDataBundle* section) {
    std::vector<std::string> out;
    IBundleKeyList* keys = nullptr;
    if (section->getBundleKeyList(&keys) != ALDRIX_OK || keys == nullptr) {
        return out;
    }
    for (size_t i = 0; i < keys->getCount(); ++i) {
        _DATA_BUNDLE_KEY_STRING key = {};
        if (keys->getKeyStringByIndex(i, key) != ALDRIX_OK) {
            continue;
        }
        VALUETYPE type = VT_BOOL;
        if (section->getBundleValueType(key, type) != ALDRIX_OK) {
            std::abort();
        }
        size_t length = 0;
        if (section->getBundleValue(key, type, nullptr, &length) != ERR_BUFFER_TOO_SMALL) {
            continue;
        }
        std::vector<unsigned char> value(length + 1);
        if (section->getBundleValue(key, type, value.data(), &length) != ALDRIX_OK) {
            std::abort();
        }
        out.push_back(std::string(key) + "/" + std::to_string(type) + "/" +
                      std::string(reinterpret_cast<char*>(value.data()), length));
    }
    keys->release();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::frameworkUser();
    emptyScratch();
    const std::string path = scratch() + "/section";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    IDataBundle* writer = openSection(path);
    contentOf(writer);
    const int32_t marker = 7;
    const ErrorCode put =
        writer->putBundleValue("fuzz.marker", VT_INT32, &marker, sizeof(marker), true);
    const std::vector<std::string> written = contentOf(writer);
    IDataBundle* reader = openSection(path);
    // A section this object could write is read back the same by another reader.
    if (put == ALDRIX_OK && contentOf(reader) != written) {
        std::abort();
    }
    reader->release();
    writer->release();
    return 0;
}
