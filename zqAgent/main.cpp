// zqAgent, the agent executable.
#include <unistd.h>

#include "AldrixClientLog.h"
#include "agent_process.h"
#include "file_api.h"
#include "system/proc_info.h"
#include "zqAgent.h"

int main(int argc, char* argv[]) {
    // Before the framework starts any thread, so that every thread inherits the mask.
    agent::ProcessLife::blockHandledSignals();

    Aldrix::ErrorCode err = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Worker, &err);
    if (user == nullptr) {
        ZQ_LOG_ERROR << "Call: Aldrix::createAldrix()";
        return -1;
    }

    zqAgent* app = zqAgent::instance();
    app->set_work_dir(get_dir(proc_path(::getpid())));
    app->set_user(user);
    app->set_args(argc, argv);
    app->init();
    app->start();
    app->wait_stop();
    app->uninit();
    if (agent::ProcessLife::ending()) {
        agent::ProcessLife::awaitEnd();  // the signal's thread ends the process with its own status
    }
    user->release();
    // The broadcast client's and the plug-in host's threads still run: no static destructors
    // under them.
    agent::ProcessLife::end(0);
}
