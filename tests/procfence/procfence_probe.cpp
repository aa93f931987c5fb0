// zq_procfence_probe first|after-thread
// Prepares the process-wide barrier before the program made any thread ("first"), or after it
// made one and that one ended ("after-thread"); exits 0 when the barrier then works, 3 when it
// does not, 2 on a wrong argument.
#include <cstring>
#include <thread>

#include "system/procfence.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "after-thread") == 0) {
        std::thread([] {}).join();
    } else if (std::strcmp(argv[1], "first") != 0) {
        return 2;
    }
    sys::procfence::prepareWhileSingleThreaded();
    return sys::procfence::processWideReady() && sys::procfence::processWide() ? 0 : 3;
}
