// zqAgentSrv, the agent's service daemon.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AldrixClientLog.h"
#include "agent_process.h"
#include "file_api.h"
#include "startup_memory.h"
#include "system/proc_info.h"
#include "zqAgentSrv.h"

int main(int argc, char* argv[]) {
    if (::getuid() != 0) {
        std::printf("please run as root!\n");
        std::fflush(stdout);
        return -1;
    }
    // The daemon's dozen threads mostly wait, and each that allocates would otherwise get a
    // heap arena of its own, which keeps its own free pages and top chunk (about 0.2 MB of an
    // idle daemon's resident set). The per-thread caches serve the small allocations of the
    // little work that runs at once. Before any thread starts.
    ::mallopt(M_ARENA_MAX, 1);
    // Before the framework starts any thread, so that every thread inherits the mask.
    agent::ProcessLife::blockHandledSignals();

    Aldrix::ErrorCode err = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Master, &err);
    if (user == nullptr) {
        ZQ_LOG_ERROR << "Call: Aldrix::createAldrix() failed, err: " << std::hex << err;
        return -3;
    }

    if (argc > 1 && std::strcmp(argv[1], "Korvane") != 0) {
        ZQ_LOG_TRACE << "parent_proc_path: " << proc_path(::getppid());
        user->release();
        return 0;
    }

    const std::string dir = get_dir(proc_path(::getpid()));
    if (dir.empty() || ::access(dir.c_str(), F_OK) != 0) {
        ZQ_LOG_ERROR << "无法设置工作目录为:[" << dir << "], 程序将退出";
        return -2;
    }

    zqAgentSrv* srv = zqAgentSrv::instance();
    srv->set_work_dir(dir);
    srv->set_user(user);
    srv->preinit();
    srv->init();
    srv->start();
    agent::releaseStartupMemory();
    srv->wait_stop();
    if (agent::ProcessLife::ending()) {
        agent::ProcessLife::awaitEnd();  // the stopping thread ends the process with its own status
    }
    srv->uninit();
    user->release();
    agent::ProcessLife::end(0);
}
