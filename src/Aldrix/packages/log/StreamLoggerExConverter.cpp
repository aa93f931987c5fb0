#include "StreamLoggerExConverter.h"

#include <chrono>
#include <vector>

#include "../../AldrixObject.h"
#include "../../IAldrix.h"

extern "C" Aldrix::IAldrixUser* getDefaultUser();

namespace Aldrix {

namespace {
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

StreamLoggerExConverter::StreamLoggerExConverter() {
    std::lock_guard<std::mutex> lock(m_bindLock);
    bind();
}

void StreamLoggerExConverter::bind() {
    m_lastTryMs = nowMs();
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
    user->release();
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
    if (lock.owns_lock() && m_converter.load() == nullptr && nowMs() - m_lastTryMs >= 1000) {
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
        std::vector<char> first(16384, '\0');
        size_t length = first.size();
        ErrorCode rc = c->gbkToUtf8String(text, first.data(), &length);
        if (rc == ALDRIX_OK) {
            return std::string(first.data());
        }
        if (rc != ERR_BUFFER_TOO_SMALL) {
            return std::string();
        }
        std::vector<char> second(length, '\0');
        if (c->gbkToUtf8String(text, second.data(), &length) != ALDRIX_OK) {
            return std::string();
        }
        return std::string(second.data());
    } catch (...) {
        // A log statement never fails its caller.
        return std::string();
    }
}

}  // namespace Aldrix
