// The rendezvous of one waiting dialog request: the dialog writes the user's answer, the
// asking thread waits for it. Shared between the two, so neither outlives the other's use of
// it: a dialog answering after its caller gave up (or after a request made on the
// user-interface thread returned) writes into a record that still exists.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace lumra {

struct CActionTrigger : std::enable_shared_from_this<CActionTrigger> {
    std::condition_variable cv;
    std::mutex mutex;
    int32_t result = -1;     // -1: no answer yet; no dialog answers -1
    bool abandoned = false;  // the event loop ended before an answer came
    bool failed = false;     // the dialog could not be built: nothing will answer

    // Whether the waiter may stop waiting; call with `mutex` held.
    bool settled() const { return result != -1 || abandoned || failed; }
    // Releases the waiter without an answer because the request failed.
    void fail();
};

// Requests waiting for their answer, so that the end of the event loop releases them
// instead of leaving them waiting for a dialog that will never be built or closed.
class DialogWaiters {
public:
    static DialogWaiters& get();

    // Adds `trigger`; false when the loop has ended (the request must not wait).
    bool enlist(const std::shared_ptr<CActionTrigger>& trigger);
    void remove(const std::shared_ptr<CActionTrigger>& trigger);
    // The loop (re)starts: requests may wait again.
    void open();
    // The loop ended: every waiting request is released unanswered, later ones do not wait.
    void close();

private:
    std::mutex m_lock;
    bool m_closed = false;
    std::set<std::shared_ptr<CActionTrigger>> m_waiting;
};

}  // namespace lumra
