// A caller's progress sink that writes down every call it gets, in order, as text:
// "OnEndCheckChannelIndex(program,2,1)", "OnEndUpdateModVersion(program,[base=2.0,pchcore=1.1],1)".
// While a run ends (OnEndUpdate) it also notes whether the service still says the run goes on,
// and OnBeginUpdate can be held at a gate.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "IModule.h"
#include "IPatchCoreService.h"
#include "TestSupport.h"

namespace pctest {

class RecordingSink final : public update::IUpdateControl {
public:
    explicit RecordingSink(update::IPatchCoreService* service = nullptr) : m_service(service) {}

    uint32_t addRef() override { return ++m_refs; }
    uint32_t release() override { return --m_refs; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override {
        return Aldrix::ERR_NO_INTERFACE;
    }

    Aldrix::ErrorCode OnBeginUpdate(const char* c) override {
        note("OnBeginUpdate", c);
        if (m_hold) {
            m_gate.wait(std::chrono::seconds(30));
        }
        return 0;
    }
    Aldrix::ErrorCode OnBeginCheckChannelIndex(const char* c) override {
        return note("OnBeginCheckChannelIndex", c);
    }
    Aldrix::ErrorCode OnEndCheckChannelIndex(const char* c, unsigned long n, bool ok) override {
        return note("OnEndCheckChannelIndex", c, std::to_string(n), ok);
    }
    Aldrix::ErrorCode OnBeginGetRemoteFileConfigs(const char* c) override {
        return note("OnBeginGetRemoteFileConfigs", c);
    }
    Aldrix::ErrorCode OnEndGetRemoteFileConfigs(const char* c, bool ok) override {
        return note("OnEndGetRemoteFileConfigs", c, "", ok);
    }
    Aldrix::ErrorCode OnBeginCheckUpdateFiles(const char* c) override {
        return note("OnBeginCheckUpdateFiles", c);
    }
    Aldrix::ErrorCode OnEndCheckUpdateFiles(const char* c, unsigned long n) override {
        return note("OnEndCheckUpdateFiles", c, std::to_string(n));
    }
    Aldrix::ErrorCode OnBeginDownloadUpdateFiles(const char* c) override {
        return note("OnBeginDownloadUpdateFiles", c);
    }
    Aldrix::ErrorCode OnEndDownloadUpdateFiles(const char* c, bool ok) override {
        return note("OnEndDownloadUpdateFiles", c, "", ok);
    }
    Aldrix::ErrorCode OnBeginReplaceUpdateFiles(const char* c) override {
        return note("OnBeginReplaceUpdateFiles", c);
    }
    Aldrix::ErrorCode OnEndReplaceUpdateFiles(const char* c, bool ok) override {
        return note("OnEndReplaceUpdateFiles", c, "", ok);
    }
    Aldrix::ErrorCode OnBeginUpdateModVersion(const char* c) override {
        return note("OnBeginUpdateModVersion", c);
    }
    Aldrix::ErrorCode OnEndUpdateModVersion(const char* c,
                                            Quorvex::module::IModuleDataArray* modules,
                                            bool ok) override {
        std::string list = "[";
        for (unsigned long i = 0; modules != nullptr && i < modules->size(); ++i) {
            Quorvex::module::IModuleData* r = nullptr;
            if (modules->get(i, &r) == 0 && r != nullptr) {
                list += std::string(i != 0 ? "," : "") + text(r, "name") + "=" + text(r, "version");
            }
        }
        return note("OnEndUpdateModVersion", c, list + "]", ok);
    }
    Aldrix::ErrorCode OnEndUpdate(const char* c, bool ok) override {
        if (m_service != nullptr) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_inUpdateAtEnd = m_service->isInUpdate();
        }
        return note("OnEndUpdate", c, "", ok);
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }
    bool inUpdateAtEnd() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_inUpdateAtEnd;
    }
    // OnBeginUpdate waits (30 s at most) until letGo().
    void hold() { m_hold = true; }
    void letGo() { m_gate.open(); }
    uint32_t refs() const { return m_refs; }

private:
    static std::string text(Quorvex::module::IModuleData* r, const char* key) {
        return r->getBundleValueTemplate<std::string, Aldrix::VT_STRING>(key, "?");
    }
    Aldrix::ErrorCode note(const char* name, const char* channel, const std::string& middle = "",
                           int ok = -1) {
        std::string call = std::string(name) + "(" + (channel != nullptr ? channel : "<null>");
        if (!middle.empty()) {
            call += "," + middle;
        }
        if (ok >= 0) {
            call += ok != 0 ? ",1" : ",0";
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call + ")");
        return 0;
    }

    update::IPatchCoreService* m_service;
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    bool m_inUpdateAtEnd = false;
    bool m_hold = false;
    zqtest::Gate m_gate;
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace pctest
