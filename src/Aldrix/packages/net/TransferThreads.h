// The threads libAldrix's transfers run on: each job gets a thread of its own at once (an
// idle one, else a new one), and a thread that has finished waits a while for the next job.
// A fresh thread per transfer costs several milliseconds in libcurl and OpenSSL here; a
// kept thread does not.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace Aldrix::net {

class TransferThreads {
public:
    // The process-wide set (never destroyed: its threads may outlive static destruction).
    static TransferThreads* get();

    // Runs `job` on an idle thread or a new one, never behind another job. False when no
    // thread could be made (the job is dropped).
    bool run(std::function<void()> job);

private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_idle = 0;
};

}  // namespace Aldrix::net
