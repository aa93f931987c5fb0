#include "events/CConsoleUserWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/userinfo.h"

namespace Quorvex {

CConsoleUserWatch::~CConsoleUserWatch() {
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
}

bool CConsoleUserWatch::current(ConsoleUserInfo* out) {
    char name[256] = {};
    LowStrOutput nameOut{name, sizeof(name), 0};
    LowNumOutput uid;
    LowNumOutput gid;
    // A name of 256 bytes or more does not fit and is given as the empty text.
    if (sys::getActiveUserInfo(&nameOut, &uid, &gid) != 0) {
        return false;
    }
    out->name = nameOut.error == 0 ? std::string(name) : std::string();
    out->uid = static_cast<uint32_t>(uid.value);
    out->gid = static_cast<uint32_t>(gid.value);
    return true;
}

bool CConsoleUserWatch::attach(CRunLoop& loop, Notify notify) {
    if (m_inotify >= 0 || !notify) {
        return false;
    }
    const std::string seat = sys::activeUserSourceFile();
    const size_t slash = seat.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string dir = slash == 0 ? std::string("/") : seat.substr(0, slash);
    m_seatName = seat.substr(slash + 1);
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        return false;
    }
    // Renamed in (logind), written in place (anyone else), or removed (logind stopping).
    if (::inotify_add_watch(m_inotify, dir.c_str(),
                            IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return false;
    }
    m_notify = std::move(notify);
    // Only changes are told, as the store does: the user at the start is the reference.
    m_haveLast = current(&m_last);
    if (!loop.addSource(m_inotify, [this] { onEvents(); })) {
        ::close(m_inotify);
        m_inotify = -1;
        return false;
    }
    return true;
}

void CConsoleUserWatch::onEvents() {
    alignas(inotify_event) char buffer[4096];
    bool seatChanged = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A lost queue may have dropped the seat's event: read the user anyway.
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && m_seatName == event->name)) {
                seatChanged = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!seatChanged) {
        return;
    }
    ConsoleUserInfo user;
    if (!current(&user)) {
        // Nobody at the console changes nothing; whoever comes next is news.
        m_haveLast = false;
        return;
    }
    if (m_haveLast && user == m_last) {
        return;
    }
    m_last = user;
    m_haveLast = true;
    m_notify(user);
}

}  // namespace Quorvex
