#include "StreamLoggerExConverter.h"

#include "StreamLoggerEx.h"

#include <chrono>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"

extern "C" Aldrix::IAldrixUser* getDefaultUser();

namespace Aldrix {

StreamLoggerExConverter::StreamLoggerExConverter() {
    std::lock_guard<std::mutex> lock(m_bindLock);
    bind();
}

void StreamLoggerExConverter::bind() {
    m_lastTryMs = steadyNowMs();
    IAldrixUser* user = getDefaultUser();
    if (user == nullptr) {
        return;
    }
    void* p = nullptr;
    if (user->createAldrixInterface(encoding::ALDRIXInterface_package_IConverter, &p) ==
            ALDRIX_OK &&
        p != nullptr) {
        m_converter.store(static_cast<encoding::IConverter*>(p), std::memory_order_release);
    }
}

encoding::IConverter* StreamLoggerExConverter::converter() {
    encoding::IConverter* c = m_converter.load(std::memory_order_acquire);
    if (c != nullptr) {
        return c;
    }
    // The default user may not be allowed the converter yet when the first message comes
    // (before the main configuration is read); try again later, at most once a second, so a
    // refused creation does not fill the log.
    std::unique_lock<std::mutex> lock(m_bindLock, std::try_to_lock);
    if (lock.owns_lock() && m_converter.load() == nullptr && steadyNowMs() - m_lastTryMs >= 1000) {
        bind();
    }
    return m_converter.load(std::memory_order_acquire);
}

std::string StreamLoggerExConverter::convertToSString(const char* text, bool isUtf8) {
    if (text == nullptr || text[0] == '\0') {
        return std::string();
    }
    encoding::IConverter* c = converter();
    if (c == nullptr) {
        return std::string();
    }
    if (isUtf8) {
        return std::string(text);
    }
    try {
        return c->gbkToUtf8String_inl(text);
    } catch (...) {
        // A log statement never fails its caller.
        return std::string();
    }
}

}  // namespace Aldrix
