#include <sys/socket.h>

#include "system/blockedipc.h"

namespace sys {
namespace systemobj {

PeerCredentials readPeerCredentials(int fd) {
    PeerCredentials out;
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
        length == sizeof(cred)) {
        out.pid = cred.pid;
        out.uid = cred.uid;
        out.gid = cred.gid;
    }
    return out;
}

}  // namespace systemobj
}  // namespace sys
