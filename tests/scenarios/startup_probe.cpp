// Probe program for start-up scenarios: loads libAldrix.dylib from its own directory and
// runs one scenario named on the command line, printing what it saw.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IAldrix.h"
#include "ISignVerify.h"
#include "packages/crypto/digest/IDigest.h"
#include "packages/crypto/digest/IHMAC.h"
#include "packages/crypto/symmetric/ISymmetricCrypt.h"

using namespace Aldrix;

namespace {
PFN_createAldrix g_create = nullptr;

// Whether OpenSSL's libcrypto is mapped into this process (the probe never links it).
int libcryptoLoaded() {
    void* h = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr ? 1 : 0;
}

template <class T>
T* create(IAldrixUser* user, const char* name) {
    void* p = nullptr;
    return user->createAldrixInterface(name, &p) == ALDRIX_OK ? static_cast<T*>(p) : nullptr;
}
PFN_getDefaultUser g_default = nullptr;

bool bind() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return false;
    }
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/') + 1);
    void* h = dlopen((dir + "libAldrix.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::printf("dlopen failed: %s\n", dlerror());
        return false;
    }
    g_create = reinterpret_cast<PFN_createAldrix>(dlsym(h, "createAldrix"));
    g_default = reinterpret_cast<PFN_getDefaultUser>(dlsym(h, "getDefaultUser"));
    return g_create != nullptr && g_default != nullptr;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !bind()) {
        return 2;
    }
    std::string scenario = argv[1];
    if (scenario == "sequence") {
        IAldrixUser* user = nullptr;
        std::printf("bad=%x\n", g_create(ProcessRole_Other, &user));
        std::printf("null=%x\n", g_create(ProcessRole_Master, nullptr));
        ErrorCode first = g_create(ProcessRole_Master, &user);
        std::printf("first=%x user=%d\n", first, user != nullptr);
        IAldrixUser* marker = reinterpret_cast<IAldrixUser*>(0x1234);
        IAldrixUser* again = marker;
        ErrorCode second = g_create(ProcessRole_Worker, &again);
        std::printf("second=%x untouched=%d\n", second, again == marker);
        if (user != nullptr) {
            char name[64];
            size_t len = sizeof(name);
            user->getUserName(name, &len);
            std::printf("username=%s\n", name);
            void* errors = nullptr;
            std::printf("errors=%x\n", user->createAldrixInterface("aldrix.IErrors", &errors));
            std::printf("release=%u\n", user->release());
        }
    } else if (scenario == "concurrent") {
        std::atomic<int> ok{0}, already{0}, other{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&] {
                IAldrixUser* u = nullptr;
                ErrorCode rc = g_create(ProcessRole_Worker, &u);
                if (rc == 0 && u != nullptr) {
                    ++ok;
                    u->release();
                } else if (rc == ERR_GENERAL && u == nullptr) {
                    ++already;
                } else {
                    ++other;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        std::printf("ok=%d already=%d other=%d\n", ok.load(), already.load(), other.load());
    } else if (scenario == "default") {
        IAldrixUser* before = g_default();
        IAldrixUser* user = nullptr;
        g_create(ProcessRole_Helper, &user);
        IAldrixUser* after = g_default();
        uint32_t r1 = after->release();
        uint32_t r2 = after->release();
        std::printf("same=%d release=%u release2=%u\n", before == after && before != nullptr, r1,
                    r2);
        void* errors = nullptr;
        std::printf("default_errors=%x\n", after->createAldrixInterface("aldrix.IErrors", &errors));
        if (user != nullptr) {
            user->release();
        }
    } else if (scenario == "crypto" && argc == 3) {
        // What every start does (the main configuration beside the probe decrypted, a
        // signature checked, digests and HMAC) and then a cipher, which loads libcrypto.
        std::printf("before=%d\n", libcryptoLoaded());
        IAldrixUser* user = nullptr;
        std::printf("create=%x\n", g_create(ProcessRole_Tester, &user));
        if (user == nullptr) {
            return 4;
        }
        auto* digest = create<crypto::IDigest>(user, "crypto.IDigest");
        auto* hmac = create<crypto::IHMAC>(user, "crypto.IHMAC");
        auto* verify = create<ISignVerify>(user, "aldrix.ISignVerify");
        if (digest == nullptr || hmac == nullptr || verify == nullptr) {
            return 5;
        }
        const auto* abc = reinterpret_cast<const unsigned char*>("abc");
        crypto::_HashData hash{};
        crypto::_HashData mac{};
        bool mine = false;
        const ErrorCode digested =
            digest->digestFromBuffer(user, abc, 3, crypto::DIGEST_TYPE_SHA256, hash);
        const ErrorCode macked =
            hmac->hmacFromBuffer(user, crypto::HMAC_DIGEST_SHA256, abc, 3, abc, 3, mac);
        const ErrorCode checked = verify->smartIsMyCompanyFileA(argv[2], mine);
        std::printf("digest=%x:%02x%02x hmac=%x:%02x%02x signed=%x:%d\n", digested, hash.data[0],
                    hash.data[1], macked, mac.data[0], mac.data[1], checked, mine);
        std::printf("start=%d\n", libcryptoLoaded());
        auto* enc = create<crypto::ISymmetricEncrypt>(user, "crypto.ISymmetricEncrypt");
        if (enc == nullptr) {
            return 6;
        }
        const unsigned char key[16] = {1};
        unsigned char out[64];
        size_t n = sizeof(out);
        size_t tail = sizeof(out);
        const ErrorCode init = enc->Init(crypto::SYMM_AES128_ECB, key, sizeof(key), nullptr, 0, 0);
        const ErrorCode update = enc->Update(abc, 3, out, &n);
        const ErrorCode final = enc->Final(out + n, &tail);
        std::printf("cipher=%x:%x:%x:%zu after=%d\n", init, update, final, n + tail,
                    libcryptoLoaded());
        enc->release();
        verify->release();
        hmac->release();
        digest->release();
        user->release();
    } else {
        return 3;
    }
    return 0;
}
