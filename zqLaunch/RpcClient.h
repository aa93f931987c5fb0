// The launcher's one conversation: asking the guard, over the guard's socket under the fixed
// install directory, to launch the agent.
#pragma once

#include <sys/un.h>

namespace zqlaunch {

class RpcClient {
public:
    // Sends the launch command to the guard and, when `result` is given, reads its answer
    // into it (0 when the guard closes without answering). False when the socket cannot be
    // set up, the guard cannot be reached (a listener that is not root counts as none), or
    // the send or the read fails; a failed connect or send is printed on standard output.
    bool launch_zqagent(int* result);

    // Fills `address` with the socket file of `name` and creates a stream socket in
    // `socket`. The file lies under "data/rpc/" of the install directory, or in the
    // "zqagent" fallback directory when that path would reach 104 bytes; false when neither
    // fits, the fallback directory is not safe, or no socket can be made.
    bool _initSocket(const char* name, int& socket, sockaddr_un& address);
};

}  // namespace zqlaunch
