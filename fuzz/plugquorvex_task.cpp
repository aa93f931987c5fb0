// A task as the task plug-in reads it from the instruction bundle the host built from the
// server's JSON: any values of any type and length under the keys it reads. The integer reading
// rule answers the stored value or none, and the runtime-log job either refuses the request
// with its codes or queues one with a task id and a positive size limit.
//
// Input: records of [key selector][value type][length, 2 bytes little-endian][bytes].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BundleRead.h"
#include "PluginStandins.h"
#include "UploadRuntimeLogTask.h"
#include "support/FuzzFramework.h"

namespace {

const char* const kKeys[] = {"instructionClass", "task_type", "task_id",
                             "task_content.upload_max_size", "task_content"};

// A plug-in whose pool keeps every job it is given without running it.
class HoldingHost : public PluginQuorvex::RuntimeLogHost {
public:
    Aldrix::time::ITime* logJobTime() override { return nullptr; }
    Aldrix::os::IOS* logJobOS() override { return nullptr; }
    Aldrix::him::HIM_DiskFileGen* logJobDiskFiles() override { return nullptr; }
    Aldrix::compress::IZipCompress* logJobZip() override { return nullptr; }
    Aldrix::crypto::IDigest* logJobDigest() override { return nullptr; }
    Quorvex::report::IReportEx* logJobReport() override { return nullptr; }
    const PluginQuorvex::ConfigHelper* logJobConfig() override { return nullptr; }
    PluginQuorvex::CryptWrapper* logJobCrypt() override { return nullptr; }
    Aldrix::ErrorCode addTaskToThreadPool(Aldrix::workpool::IWorkTask*) override { return 0; }
    std::string logJobRoot() override { return scratch(); }

    // Under a root that holds nothing: the job's temporary directory there never exists, so
    // its clearing touches nothing and the harness leaves nothing behind.
    static std::string scratch() { return "/nonexistent/fuzz-plugtask"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plugtest::RecordingInstruction* finisher = new plugtest::RecordingInstruction();
    Aldrix::IAldrixUser* user = zqfuzz::frameworkUser();
    auto* task = new plugtest::TestInstruction(user);
    size_t at = 0;
    while (at + 4 <= size) {
        const char* key = kKeys[data[at] % 5];
        const auto type = static_cast<Aldrix::VALUETYPE>(data[at + 1] % 16);
        size_t length = data[at + 2] | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        length = length < size - at ? length : size - at;
        task->putBundleValue(key, type, data + at, length, true);
        at += length;
    }

    for (const char* key : kKeys) {
        int32_t value = 0;
        const bool found = PluginQuorvex::readBundleInt32(task, key, &value);
        Aldrix::VALUETYPE stored = static_cast<Aldrix::VALUETYPE>(-1);
        task->getBundleValueType(key, stored);
        if (found != (stored == Aldrix::VT_INT32)) {
            std::abort();
        }
    }

    HoldingHost host;
    PluginQuorvex::uploadRuntimeLogTask job(&host);
    if (job.init(user, finisher) != 0) {
        std::abort();
    }
    const Aldrix::ErrorCode rc = job.dispatchRuntimeLogTask(10030, task);
    if (rc == 0) {
        if (job.waiting().size() != 1 || job.waiting().front().taskId == 0 ||
            job.waiting().front().sizeLimitMiB <= 0) {
            std::abort();
        }
    } else if (rc != 0xE001001D || !job.waiting().empty()) {
        std::abort();
    }
    finisher->clear();
    task->release();
    return 0;
}
