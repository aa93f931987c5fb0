// The last state a requester asked for, per prompt GUID, marked as reported by a background
// thread. Reporting sends nothing anywhere (_reportData always succeeds), so its whole effect
// is this bookkeeping. One per process, made on first use, never freed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "AldrixGuid.h"
#include "IAldrix.h"

namespace SysGrant {

class CSysGrantReporter {
public:
    struct reportItem {
        int32_t reported = 0;  // 1 once the report thread handled the current state
        int32_t state = 0;     // the last action asked for
        int32_t type = 0;      // the first report's type
        char name[32] = {};    // the first report's name, at most 31 bytes
    };

    static CSysGrantReporter* instance();

    // 0; 0xE0010004 when a new GUID comes with a name longer than 31 bytes (nothing
    // recorded). Starts the report thread when none runs.
    Aldrix::ErrorCode report(const Aldrix::AldrixGuid& guid, const char* name, int type, int state);

    // What is recorded for `guid`; false when nothing is.
    bool item(const Aldrix::AldrixGuid& guid, reportItem* out);
    // Whether a report thread has been started and not finished.
    bool threadRunning();

private:
    CSysGrantReporter() = default;
    void _reportThread();
    bool _reportData(const reportItem& item);

    bool m_threadRunning = false;
    std::mutex m_lock;
    std::map<Aldrix::AldrixGuid, reportItem> m_items;
};

}  // namespace SysGrant
