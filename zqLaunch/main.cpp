// zqLaunch: what runs when a user opens the application. It asks the guard to launch the
// agent, reports a failure on its standard streams, and always exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "RpcClient.h"

int main() {
    // A guard that hangs up fails a write with an error, not with the end of the launcher.
    ::signal(SIGPIPE, SIG_IGN);
    // Installed set-user-ID root, the launcher talks to the guard as root; otherwise this
    // fails and it goes on as the user.
    if (::setuid(0) != 0) {
    }
    int result = 0;
    zqlaunch::RpcClient client;
    if (!client.launch_zqagent(&result)) {
        std::fprintf(stderr, "launch_zqagent_rpc_err\n");
    } else if (result != 0) {
        std::fprintf(stderr, "launch_zqagent_rpc_err_code[%d]\n", result);
    }
    return 0;
}
