// The instruction service of the process ("instruction.IInstruction",
// "instruction.IInstructionEx"): plug-ins report what they made of a strategy or task through it.
// Task feedback always reaches the server from the master: a worker sends it as report 0x10000001,
// the master's report manager hands it back here, and the master's feedback queue gives it to the
// gateway. The master writes each feedback to the report cache before queueing it and deletes the
// row once the gateway took it, so a feedback survives a crash of the master; one the gateway
// refuses, or that cannot be sent from a worker, waits there for the master's resend thread.
// A result the master delivered, or is delivering, is not taken again (a worker sends it once
// more, and keeps it for the resend thread, when the master's answer comes after its wait).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "AldrixObject.h"
#include "public/IInstruction.h"
#include "task/CAsyncTaskManager.h"

namespace Quorvex {

class CInstructionImpl : public instruction::IInstructionEx {
public:
    static constexpr unsigned kTaskResultReport = 0x10000001;

    static CInstructionImpl* instance();
    // The single instance as "IInstructionEx" in *out; 0xE0010004 for null.
    static Aldrix::ErrorCode InternalCreateInstance(Aldrix::IAldrixUnknown** out);

    uint32_t addRef() override { return Aldrix::kSingletonRefCount; }
    uint32_t release() override { return Aldrix::kSingletonRefCount; }
    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    Aldrix::ErrorCode finishInstruction(Aldrix::IAldrixUser* user, int reportId,
                                        const char* text) override;
    Aldrix::ErrorCode getInstructionFile(Aldrix::IAldrixUser* user, const char* source,
                                         const char* target) override;
    Aldrix::ErrorCode finishInstructionEx(Aldrix::IAldrixUser* user,
                                          instruction::IInstructionData* instruction, int reportId,
                                          int unused) override;
    Aldrix::ErrorCode finishTask(Aldrix::IAldrixUser* user, long long taskId, long long status,
                                 const char* detail) override;
    Aldrix::ErrorCode getInstructionFileByDownloadId(Aldrix::IAldrixUser* user,
                                                     const char* downloadId,
                                                     const char* target) override;
    Aldrix::ErrorCode interfaceVersion(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode finishTaskToLocalDB(Aldrix::IAldrixUser* user, long long taskId,
                                          long long status, const char* detail) override;

    // The clock the feedback queue paces itself with. Takes effect for a queue made after the
    // call: the queue is made at the first feedback of the master.
    void setQueueClock(std::shared_ptr<ITaskQueueClock> clock);
    // Feedback waiting in the queue (master).
    unsigned long pendingFeedback();

private:
    class AsyncFinishInstructionTask;

    std::shared_ptr<CAsyncTaskManager> _queue();
    // Keeps a task result in the report cache; logs the outcome. True when it was stored.
    static bool _storeFeedback(long long taskId, long long status, const std::string& detail);

    std::mutex m_lock;
    std::shared_ptr<ITaskQueueClock> m_queueClock;
    std::shared_ptr<CAsyncTaskManager> m_queue;
};

}  // namespace Quorvex
