// zqAgent, the agent executable.
#include <unistd.h>

#include "AldrixClientLog.h"
#include "file_api.h"
#include "proc_signal.h"
#include "system/proc_info.h"
#include "zqAgent.h"

int main(int argc, char* argv[]) {
    // Before the framework starts any thread, so that every thread inherits the mask.
    proc_block_handled_signals();

    Aldrix::ErrorCode err = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Worker, &err);
    if (user == nullptr) {
        ZQ_LOG_ERROR << "Call: Aldrix::createAldrix()";
        return -1;
    }

    zqAgent* agent = zqAgent::instance();
    agent->set_work_dir(get_dir(proc_path(::getpid())));
    agent->set_user(user);
    agent->set_args(argc, argv);
    agent->init();
    agent->start();
    agent->wait_stop();
    agent->uninit();
    while (agent->signalled()) {
        ::pause();  // the signal's thread ends the process with its own status
    }
    user->release();
    // The broadcast client's and the plug-in host's threads still run: no static destructors
    // under them.
    if (Aldrix::log::ILogger* logger = Aldrix::CStreamLogger::instance()->logger()) {
        logger->flush();
    }
    ::_exit(0);
}
