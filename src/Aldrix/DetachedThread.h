// Starting a thread nobody joins. std::thread(...).detach() detaches the thread after it has
// started, when it may already have ended: glibc (up to 2.36) then reads the ended thread's
// descriptor at the top of its stack, which the exits of other threads may meanwhile have
// pushed out of glibc's stack cache and unmapped. A daemon that starts a thread for every
// wake-up died in pthread_detach that way. A thread made detached is never touched by its
// maker again. Header-only, like ThreadGuard.h: every deliverable starts threads this way.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace Aldrix {

namespace detail {
inline void* runDetachedBody(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}
}  // namespace detail

// Runs `body` on a new detached thread (`stackSize` 0: the default size). Throws
// std::system_error when no thread can be made, as std::thread does; `body` is then dropped.
inline void startDetachedThread(std::function<void()> body, size_t stackSize = 0) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (rc == 0 && stackSize != 0) {
            rc = pthread_attr_setstacksize(&attr, stackSize);
        }
        pthread_t thread;
        if (rc == 0) {
            rc = pthread_create(&thread, &attr, &detail::runDetachedBody, owned.get());
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    (void)owned.release();  // the thread owns it now
}

}  // namespace Aldrix
