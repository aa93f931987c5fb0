#include "PatchCoreJson.h"

#include <exception>

#include "system/jsontext.h"

namespace update {

// JsonCpp 1.9 marks its classic reader and styled writer deprecated; their behaviour and
// layout are what the channel configuration and "local.file.json" are made of.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

Aldrix::ErrorCode parseDocument(const std::string& text, Json::Value& root) {
    root = Json::Value();
    if (!sys::json::nestingWithin(text.data(), text.size(), kMaxDocumentNesting)) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    try {
        Json::Reader reader;
        if (!reader.parse(text, root, false)) {
            root = Json::Value();
            return Aldrix::ERR_JSON_SHAPE;
        }
    } catch (const std::exception&) {
        root = Json::Value();
        return Aldrix::ERR_JSON_SHAPE;
    }
    return Aldrix::ALDRIX_OK;
}

std::string styledText(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace update
