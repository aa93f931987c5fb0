// zqHelper, the one-shot install and update helper: one job per run, its result the exit code.
#include "AldrixClient.h"
#include "HelperEntry.h"
#include "HelperProcess.h"

int main(int argc, char* argv[]) {
    zqhelper::life::begin();
    bool started = false;
    const int32_t result = zqhelper::runHelper(
        argc, argv,
        [&started](Aldrix::ErrorCode* error) {
            Aldrix::IAldrixUser* user =
                Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Helper, error);
            started = user != nullptr;
            return user;
        },
        [] { zqhelper::life::settle(); });
    zqhelper::life::end(result, started);
}
