// A deep copy of a dialog request: the record and every text and detail array it points to,
// so the user-interface thread can build the dialog after the caller's call has returned.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ILumraUI.h"
#include "host/CActionTrigger.h"

namespace lumra {

class CWarnDialogRequest {
public:
    explicit CWarnDialogRequest(const SWarnDialogParam& source);
    CWarnDialogRequest(const CWarnDialogRequest&) = delete;
    CWarnDialogRequest& operator=(const CWarnDialogRequest&) = delete;

    // The copy; its pointers stay valid as long as this object lives.
    SWarnDialogParam* param() { return &m_param; }
    // The waiting caller's trigger, kept while the request is queued: a caller released by the
    // end of the loop drops its own hold, and the dialog built later must still find it.
    void keepTrigger(std::shared_ptr<CActionTrigger> trigger) { m_trigger = std::move(trigger); }

private:
    const char* keep(const char* text);
    const char** keepArray(const char* const* source, uint64_t count,
                           std::vector<const char*>& pointers);

    SWarnDialogParam m_param{};
    std::shared_ptr<CActionTrigger> m_trigger;
    // A deque never moves its elements, so the pointers handed out stay valid.
    std::deque<std::string> m_texts;
    std::vector<const char*> m_keys;
    std::vector<const char*> m_values;
};

}  // namespace lumra
