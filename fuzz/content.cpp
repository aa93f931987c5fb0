// Outside bytes of the content values: a class file's text (any process that may write the
// content directory can put one there) and the change commands and replies a resolver or the
// center receives. The first byte picks the target; nothing may crash, a class file that
// loads must survive a write and load again with the value written, and a first read of a
// name (nothing of the class known) must answer what a read from the parsed class answered.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "packages/aldrix/CAldrix.h"
#include "packages/content/BundleContentResolverImpl.h"
#include "packages/content/ContentMessageCenterImpl.h"
#include "packages/content/ContentStorageHelper.h"
#include "support/FuzzScratch.h"

using namespace Aldrix;
using namespace Aldrix::content;

namespace {

// A session that swallows what is written to it.
class NullSession : public rpc::ISafeRpcSessionHandler {
public:
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    ErrorCode queryInterface(const char*, void**) override { return ERR_NO_INTERFACE; }
    bool AsyncWrite(unsigned, const void* data, unsigned long length) override {
        return data != nullptr && length > 0;
    }
    void AsyncClose() override {}
};

const std::string& contentDir() {
    static std::string* dir = [] {
        CAldrix* root = CAldrix::instance();
        root->m_contentDir = zqfuzz::scratchDir("content") + "/";
        root->m_contentFileOperatorTimeoutMs = 0;
        return new std::string(root->m_contentDir);
    }();
    return *dir;
}

// One name as a caller reads it: its type, then its bytes as that type.
struct NameRead {
    ErrorCode typeRc = 0;
    ErrorCode valueRc = 0;
    VALUETYPE type = VT_BOOL;
    std::string bytes;
    bool operator==(const NameRead& o) const {
        return typeRc == o.typeRc && valueRc == o.valueRc && type == o.type && bytes == o.bytes;
    }
};

NameRead readName(const std::string& name) {
    NameRead r;
    r.typeRc = ContentStorageHelper("fuzzclass").getContentType(name.c_str(), false, r.type);
    if (r.typeRc == 0) {
        uint8_t buf[256];
        size_t len = sizeof(buf);
        r.valueRc =
            ContentStorageHelper("fuzzclass").getContent(name.c_str(), false, r.type, buf, &len);
        if (r.valueRc == 0) {
            r.bytes.assign(reinterpret_cast<const char*>(buf), len);
        }
    }
    return r;
}

void classFile(const uint8_t* data, size_t size) {
    const std::string path = contentDir() + "fuzzclass";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::abort();
    }
    std::fclose(f);
    ContentStorageHelper::clearCache();

    size_t count = 0;
    bool loads = ContentStorageHelper("fuzzclass").getContentCount(count) == 0;
    IContentNamesList* names = nullptr;
    // Names read from the parsed class (which the count above keeps), to be read again below
    // as first reads, which index the text instead when it is in the writer's layout.
    std::vector<std::string> probes{"", "a"};
    std::vector<NameRead> parsed;
    if (ContentStorageHelper("fuzzclass").getContentNamesList(&names) == 0) {
        // The list leaves out an empty name, which the count includes.
        if (!loads || names->getCount() > count) {
            std::abort();
        }
        for (uint64_t i = 0; i < names->getCount(); ++i) {
            _CONTENT_NAME_STRING rec;
            if (names->getNameStringByIndex(i, rec) == 0) {
                VALUETYPE type;
                ContentStorageHelper("fuzzclass").getContentType(rec.name, false, type);
                uint8_t buf[64];
                size_t len = sizeof(buf);
                ContentStorageHelper("fuzzclass").getContent(rec.name, false, VT_STRING, buf, &len);
                if (probes.size() < 16) {
                    probes.emplace_back(rec.name);
                }
            }
        }
        names->release();
    }
    for (const std::string& name : probes) {
        parsed.push_back(readName(name));
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        ContentStorageHelper::clearCache();
        if (!(readName(probes[i]) == parsed[i])) {
            std::abort();
        }
    }
    if (!loads) {
        return;
    }
    const int32_t value = 0x01020304;
    ErrorCode rc = ContentStorageHelper("fuzzclass")
                       .putContent("fuzzed name", VT_INT32, &value, sizeof(value), true);
    if (rc != 0) {
        return;  // a text that would grow past the size limit, for one
    }
    int32_t back = 0;
    size_t len = sizeof(back);
    if (ContentStorageHelper("fuzzclass")
                .getContent("fuzzed name", false, VT_INT32, reinterpret_cast<uint8_t*>(&back),
                            &len) != 0 ||
        back != value) {
        std::abort();
    }
}

void received(uint8_t selector, const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    static NullSession session;
    static auto* center = new ContentMessageCenterImpl::RpcCallbackHandler();
    static auto* resolver = [] {
        auto* r = new BundleContentResolverImpl();
        r->addRef();
        return r;
    }();
    static auto* handler = new BundleContentResolverImpl::RpcCallbackHandler(resolver);
    unsigned type = selector % 4;
    center->OnReceiveData(&session, type, data, size);
    handler->OnReceiveData(type == 1 ? 3 : type, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (data[0] < 0x80) {
        classFile(data + 1, size - 1);
    } else {
        received(data[0], data + 1, size - 1);
    }
    return 0;
}
