// The round trip both sides of the bundle JSON benchmark time on the framework's side: text
// -> bundle -> text as a caller makes it, the length asked first, then the text in a buffer
// of that length.
#pragma once

#include <string>
#include <vector>

#include "IDataBundle.h"
#include "IDataBundleSerializer.h"

namespace zqbench {

// Whether it succeeded; the text is in `buffer`.
inline bool bundleRoundTrip(const Aldrix::IAldrixUser* user,
                            const Aldrix::IIntDataBundleSerializer* ser, const std::string& text,
                            std::vector<char>& buffer) {
    Aldrix::IIntDataBundle* bundle = nullptr;
    if (ser->fromJsonString(user, text.c_str(), &bundle) != Aldrix::ALDRIX_OK ||
        bundle == nullptr) {
        return false;
    }
    size_t length = 0;
    Aldrix::ErrorCode rc = ser->toJsonString(user, bundle, nullptr, &length, nullptr);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.assign(length, '\0');
        rc = ser->toJsonString(user, bundle, buffer.data(), &length, nullptr);
    }
    bundle->release();
    return rc == Aldrix::ALDRIX_OK;
}

}  // namespace zqbench
