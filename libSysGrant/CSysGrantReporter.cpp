#include "CSysGrantReporter.h"
#include "DetachedThread.h"

#include <cstring>

namespace SysGrant {

CSysGrantReporter* CSysGrantReporter::instance() {
    static CSysGrantReporter* s_reporter = new CSysGrantReporter();
    return s_reporter;
}

Aldrix::ErrorCode CSysGrantReporter::report(const Aldrix::AldrixGuid& guid, const char* name,
                                            int type, int state) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_items.find(guid);
    if (found != m_items.end()) {
        if (found->second.state == state && found->second.reported != 0) {
            return Aldrix::ALDRIX_OK;
        }
        found->second.state = state;
        found->second.reported = 0;
    } else {
        const size_t length = name != nullptr ? std::strlen(name) : 0;
        reportItem item;
        if (length >= sizeof(item.name)) {
            return Aldrix::ERR_INVALID_ARG;
        }
        item.state = state;
        item.type = type;
        if (length != 0) {
            std::memcpy(item.name, name, length);
        }
        m_items.emplace(guid, item);
    }
    if (!m_threadRunning) {
        Aldrix::startDetachedThread([this] { _reportThread(); });
        m_threadRunning = true;
    }
    return Aldrix::ALDRIX_OK;
}

void CSysGrantReporter::_reportThread() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& entry : m_items) {
        if (entry.second.reported == 0) {
            entry.second.reported = _reportData(entry.second) ? 1 : 0;
        }
    }
    m_threadRunning = false;
}

bool CSysGrantReporter::_reportData(const reportItem& /*item*/) {
    return true;
}

bool CSysGrantReporter::item(const Aldrix::AldrixGuid& guid, reportItem* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_items.find(guid);
    if (found == m_items.end()) {
        return false;
    }
    *out = found->second;
    return true;
}

bool CSysGrantReporter::threadRunning() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_threadRunning;
}

}  // namespace SysGrant
