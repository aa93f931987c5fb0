// The round trip both sides of the bundle JSON benchmark time on the framework's side: text
// -> bundle -> text as a caller makes it, the length asked first, then the text in a buffer
// of that length.
#pragma once

#include <string>
#include <vector>

#include "IDataBundle.h"
#include "IDataBundleSerializer.h"
#include "ISafeJson.h"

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

// The same through the JSON document a caller gets from the serializer: text -> bundle ->
// document (toJson) -> text (the document's compact text, length asked first). The document's
// text ends in a line feed, which the bundle text does not. Whether it succeeded.
inline bool bundleRoundTripViaJson(const Aldrix::IAldrixUser* user,
                                   const Aldrix::IIntDataBundleSerializer* ser,
                                   const std::string& text, std::vector<char>& buffer) {
    Aldrix::IIntDataBundle* bundle = nullptr;
    if (ser->fromJsonString(user, text.c_str(), &bundle) != Aldrix::ALDRIX_OK ||
        bundle == nullptr) {
        return false;
    }
    Aldrix::encoding::json::ISafeJsonValue* json = nullptr;
    Aldrix::ErrorCode rc = ser->toJson(user, bundle, &json, nullptr);
    bundle->release();
    if (rc != Aldrix::ALDRIX_OK || json == nullptr) {
        return false;
    }
    size_t length = 0;
    rc = json->toString(nullptr, &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL) {
        buffer.assign(length, '\0');
        rc = json->toString(buffer.data(), &length);
    }
    json->release();
    return rc == Aldrix::ALDRIX_OK;
}

}  // namespace zqbench
