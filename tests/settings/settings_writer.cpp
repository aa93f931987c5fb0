// Test helper. Usage:
//   zq_settings_writer write <bundleDir> <section> <keyPrefix> <count>
//       puts the 32-bit value i under "<keyPrefix><i>" for i = 0 .. count-1 (forever when
//       count is -1) and prints "stored <key>" once each put has returned 0;
//   zq_settings_writer hold <lockName> <milliseconds> [<file>]
//       takes the named lock ("ZQ-" + lockName), prints "held", sleeps, prints "file: " and
//       the file's text when one is named, and exits without giving the lock back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "NamedMutex.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CSettingStrorageImpl.h"

namespace {

int write(const char* bundleDir, const char* section, const char* prefix, long long count) {
    Aldrix::CAldrix::instance()->m_bundleDir = bundleDir;
    Aldrix::IAldrixUnknown* unk = nullptr;
    if (Aldrix::CSettingStrorageImpl::InternalCreateInstance(&unk) != 0 || unk == nullptr) {
        return 3;
    }
    void* p = nullptr;
    unk->queryInterface("ISettingStrorage", &p);
    unk->release();
    auto* store = static_cast<Aldrix::ISettingStrorage*>(p);
    if (store == nullptr || store->openStrorage(section) != 0) {
        return 4;
    }
    int rc = 0;
    for (long long i = 0; count < 0 || i < count; ++i) {
        const std::string key = prefix + std::to_string(i);
        const int32_t value = static_cast<int32_t>(i);
        if (store->putBundleValue(key.c_str(), Aldrix::VT_INT32, &value, sizeof(value), true) !=
            0) {
            rc = 2;
            break;
        }
        std::printf("stored %s\n", key.c_str());
        std::fflush(stdout);
    }
    store->release();
    return rc;
}

int hold(const char* name, int ms, const char* file) {
    auto* lock = new Aldrix::NameMutex<1>(name, nullptr);
    if (!lock->try_lock()) {
        return 5;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (file != nullptr) {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        std::printf("file: %s\n", text.str().c_str());
        std::fflush(stdout);
    }
    // Exits holding the semaphore: the kernel gives it back.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "write") == 0) {
        return write(argv[2], argv[3], argv[4], std::atoll(argv[5]));
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "hold") == 0) {
        return hold(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : nullptr);
    }
    std::fprintf(stderr, "usage: zq_settings_writer write|hold ...\n");
    return 1;
}
