#include "ContentModes.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ContentTestSupport.h"
#include "FrameworkUser.h"
#include "packages/content/BundleContentResolverImpl.h"
#include "packages/content/ContentMessageCenterImpl.h"
#include "packages/content/ContentStorageHelper.h"
#include "packages/rpc/RpcPeerPolicy.h"

using Aldrix::content::ContentStorageHelper;

namespace contenttest {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Writes names "<prefix><i>" = i (32-bit) into the class, one store per write, as the
// resolver does.
int writerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    const std::string prefix = env("ZQ_CONTENT_PREFIX");
    const int count = std::atoi(env("ZQ_CONTENT_COUNT").c_str());
    for (int32_t i = 0; i < count; ++i) {
        ContentStorageHelper store(cls.c_str());
        std::string name = prefix + std::to_string(i);
        if (store.putContent(name.c_str(), Aldrix::VT_INT32, &i, sizeof(i), true) != 0) {
            return 2;
        }
    }
    return 0;
}

// Rewrites one large value in a loop until killed; announces its first write.
int spinnerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    std::vector<uint8_t> big(1 << 20);
    for (uint32_t round = 0;; ++round) {
        for (size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<uint8_t>(i + round);
        }
        ContentStorageHelper store(cls.c_str());
        std::string name = "v" + std::to_string(round % 3);
        if (store.putContent(name.c_str(), Aldrix::VT_STRING, big.data(), big.size(), true) != 0) {
            return 2;
        }
        if (round == 0) {
            zqtest::writeFile(baseDir() + "/spinner.ready", "");
        }
    }
}

// Reads "v" (32-bit, 7 expected) of a class from its file, and a class that has no file.
int readerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    int32_t v = 0;
    size_t len = sizeof(v);
    if (ContentStorageHelper(cls.c_str())
                .getContent("v", false, Aldrix::VT_INT32, reinterpret_cast<uint8_t*>(&v), &len) !=
            0 ||
        v != 7) {
        return 5;
    }
    Aldrix::VALUETYPE type;
    if (ContentStorageHelper((cls + "_none").c_str()).getContentType("v", false, type) !=
        0xE0011030) {
        return 6;
    }
    int32_t w = 8;
    // Writing needs the directory.
    return ContentStorageHelper(cls.c_str()).putContent("w", Aldrix::VT_INT32, &w, 4, true) ==
                   0xE0010000
               ? 0
               : 7;
}

// Serves the center until killed; with ZQ_CONTENT_ADMIT_UID it also admits that user.
int centerMode() {
    const std::string admit = env("ZQ_CONTENT_ADMIT_UID");
    if (!admit.empty()) {
        Aldrix::rpc::RpcPeerPolicy policy;
        policy.extraUsers = {static_cast<uint32_t>(std::strtoul(admit.c_str(), nullptr, 10))};
        Aldrix::rpc::setPeerPolicy("CONTENT_", policy, true);
    }
    auto* center = Aldrix::content::ContentMessageCenterImpl::instance();
    if (center->start(zqtest::frameworkUser()) != 0) {
        return 3;
    }
    zqtest::writeFile(baseDir() + "/center." + std::to_string(::getpid()), "");
    for (;;) {
        ::pause();
    }
}

// Appends "<name>=<decoded bytes>\n" to "seen.<pid>" for every change of its class.
class FileObserver : public Aldrix::content::IContentObserver {
public:
    explicit FileObserver(std::string path) : m_path(std::move(path)) {}
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode onContentChanged(const char*, const char* name, int32_t, const uint8_t* data,
                                       size_t length) override {
        std::string line = std::string(name) + "=" +
                           std::string(reinterpret_cast<const char*>(data), length) + "\n";
        zqtest::writeFile(m_path, zqtest::readFile(m_path) + line);
        return 0;
    }

private:
    std::string m_path;
};

// A resolver of another process observing one class until killed.
int observerMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    static FileObserver observer(baseDir() + "/seen." + std::to_string(::getpid()));
    auto* resolver = new Aldrix::content::BundleContentResolverImpl();
    resolver->addRef();
    if (resolver->registerContentObserver(zqtest::frameworkUser(), cls.c_str(), &observer) != 0) {
        return 3;
    }
    zqtest::writeFile(baseDir() + "/observer." + std::to_string(::getpid()), "");
    for (;;) {
        ::pause();
    }
}

// A resolver of another process writing one text value, then leaving.
int putterMode() {
    const std::string cls = env("ZQ_CONTENT_CLASS");
    const std::string name = env("ZQ_CONTENT_NAME");
    const std::string value = env("ZQ_CONTENT_VALUE");
    auto* resolver = new Aldrix::content::BundleContentResolverImpl();
    resolver->addRef();
    return resolver->putContent(zqtest::frameworkUser(), cls.c_str(), name.c_str(),
                                Aldrix::VT_STRING, value.data(), value.size(), true) == 0
               ? 0
               : 4;
}

}  // namespace

int runChildMode(const std::string& mode) {
    if (mode == "writer") {
        return writerMode();
    }
    if (mode == "spinner") {
        return spinnerMode();
    }
    if (mode == "reader") {
        return readerMode();
    }
    if (mode == "center") {
        return centerMode();
    }
    if (mode == "observer") {
        return observerMode();
    }
    if (mode == "putter") {
        return putterMode();
    }
    return 99;
}

}  // namespace contenttest
