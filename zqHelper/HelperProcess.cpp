#include "HelperProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "AldrixClientLog.h"

namespace zqhelper {
namespace life {

void begin() {
    // A daemon or a server that goes away mid-write must not end the job.
    ::signal(SIGPIPE, SIG_IGN);
}

void settle() {
    // Nothing yet: the job keeps the streams and signals it started with.
}

void end(int status, bool frameworkStarted) {
    std::fflush(stdout);
    if (frameworkStarted) {
        if (Aldrix::log::ILogger* logger = Aldrix::CStreamLogger::instance()->logger()) {
            logger->flush();
        }
    }
    ::_exit(status);
}

}  // namespace life
}  // namespace zqhelper
