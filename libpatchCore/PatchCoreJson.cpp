#include "PatchCoreJson.h"

#include <exception>

#include "system/jsontext.h"

namespace update {

// JsonCpp's classic reader and styled writer: their behaviour and layout are what the channel
// configuration and "local.file.json" are made of.
Aldrix::ErrorCode parseDocument(const std::string& text, Json::Value& root) {
    root = Json::Value();
    if (!sys::json::nestingWithin(text.data(), text.size(), kMaxDocumentNesting)) {
        return Aldrix::ERR_JSON_SHAPE;
    }
    try {
        if (!sys::json::jsoncppParse(text, root, false)) {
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
    return sys::json::jsoncppStyledText(value);
}

}  // namespace update
