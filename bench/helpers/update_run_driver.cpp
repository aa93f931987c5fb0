// One update run as the install helper makes it, from an install tree: starts the framework
// beside this program in the Helper role, makes "update.IPatchCoreServiceEx" (the staged
// libpatchCore, loaded by the package manager), prepares the run with the channel
// configuration in the file argv[1] and waits for its end. Prints the run's RawUpdErr; exits 0
// only for 1 (success). The broadcast hub "zqagent", which the running agent's daemon serves
// and the module service's host joins, is served here, so that nobody waits for it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "AldrixClient.h"
#include "IPatchCoreService.h"
#include "packages/rpc/IBroadcast.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONFIG.json\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    Aldrix::ErrorCode err = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Helper, &err);
    if (user == nullptr) {
        std::fprintf(stderr, "createAldrix: %x\n", err);
        return 3;
    }
    void* p = nullptr;
    if (user->createAldrixInterface("rpc.IBroadcastMessageCenter", &p) == 0 && p != nullptr) {
        static_cast<Aldrix::rpc::IBroadcastMessageCenter*>(p)->start(user, "zqagent");
    }
    p = nullptr;
    err = user->createAldrixInterface("update.IPatchCoreServiceEx", &p);
    if (err != 0 || p == nullptr) {
        std::fprintf(stderr, "update.IPatchCoreServiceEx: %x\n", err);
        return 3;
    }
    auto* service = static_cast<update::IPatchCoreServiceEx*>(p);
    err = service->init(text.str().c_str(), nullptr);
    if (err == 0) {
        err = service->startUpdate();
    }
    if (err != 0) {
        std::fprintf(stderr, "init/startUpdate: %x\n", err);
        return 4;
    }
    while (service->isInUpdate()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int result = service->getUpdateErrorCode();
    std::printf("%d\n", result);
    return result == update::RawUpdErr_Success ? 0 : 1;
}
