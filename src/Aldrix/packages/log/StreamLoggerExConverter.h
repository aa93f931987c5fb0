// GBK text of log messages turned into UTF-8 through the framework's converter.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "packages/encoding/IConverter.h"

namespace Aldrix {

class StreamLoggerExConverter {
public:
    // Binds "encoding.IConverter" through the default user; a failure leaves no converter.
    StreamLoggerExConverter();
    StreamLoggerExConverter(const StreamLoggerExConverter&) = delete;
    StreamLoggerExConverter& operator=(const StreamLoggerExConverter&) = delete;

    // The text as UTF-8: a copy when `isUtf8`, else converted from GBK. The empty text for a
    // null or empty text, text that does not convert, or when no converter can be had.
    std::string convertToSString(const char* text, bool isUtf8);

private:
    encoding::IConverter* converter();
    void bind();

    std::atomic<encoding::IConverter*> m_converter{nullptr};
    std::mutex m_bindLock;
    int64_t m_lastTryMs = 0;
};

}  // namespace Aldrix
