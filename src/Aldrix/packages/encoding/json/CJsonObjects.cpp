#include "CJsonObjects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "AldrixPackageImpl.h"
#include "CJsonValueImpl.h"
#include "system/fileutil.h"
#include "system/safefile.h"

namespace Aldrix {
namespace encoding {
namespace json {

namespace {

// Makes a root, lets `fill` set its content, and hands it out; nothing is stored on failure.
template <class F>
ErrorCode makeRoot(ISafeJsonValue** out, F&& fill) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    CJsonValueImpl* root = nullptr;
    ErrorCode rc = CJsonValueImpl::createRoot(&root);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    try {
        rc = fill(root->content());
    } catch (...) {
        rc = ERR_OUT_OF_MEMORY;
    }
    if (rc != ALDRIX_OK) {
        root->release();
        return rc;
    }
    *out = root;
    return ALDRIX_OK;
}

template <class T>
ErrorCode makeScalarRoot(ISafeJsonValue** out, T value) {
    return makeRoot(out, [&](Json::Value& content) {
        content = Json::Value(value);
        return ALDRIX_OK;
    });
}

}  // namespace

ErrorCode CJsonValueFactoryImpl::createBoolValue(bool value, ISafeJsonValue** out) {
    return makeScalarRoot(out, value);
}

ErrorCode CJsonValueFactoryImpl::createIntValue(int value, ISafeJsonValue** out) {
    return makeScalarRoot(out, static_cast<Json::Int>(value));
}

ErrorCode CJsonValueFactoryImpl::createUintValue(unsigned int value, ISafeJsonValue** out) {
    return makeScalarRoot(out, static_cast<Json::UInt>(value));
}

ErrorCode CJsonValueFactoryImpl::createInt64Value(int64_t value, ISafeJsonValue** out) {
    return makeScalarRoot(out, static_cast<Json::Int64>(value));
}

ErrorCode CJsonValueFactoryImpl::createUint64Value(uint64_t value, ISafeJsonValue** out) {
    return makeScalarRoot(out, static_cast<Json::UInt64>(value));
}

ErrorCode CJsonValueFactoryImpl::createDoubleValue(double value, ISafeJsonValue** out) {
    return makeScalarRoot(out, value);
}

ErrorCode CJsonValueFactoryImpl::createStringValue(const char* value, ISafeJsonValue** out) {
    if (value == nullptr) {
        return ERR_INVALID_ARG;
    }
    return makeScalarRoot(out, value);
}

ErrorCode CJsonValueFactoryImpl::createNullValue(ISafeJsonValue** out) {
    return makeRoot(out, [](Json::Value&) { return ALDRIX_OK; });
}

ErrorCode CJsonValueFactoryImpl::createValue(ISafeJsonValue& source, ISafeJsonValue** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    ErrorCode sourceError = 0;
    source.isRefValue(&sourceError);
    if (sourceError != 0) {
        return sourceError;
    }
    const Json::Value* node = jsonNodeOf(&source);
    if (node == nullptr) {
        return ERR_INVALID_ARG;
    }
    return makeRoot(out, [&](Json::Value& content) {
        content = *node;
        return ALDRIX_OK;
    });
}

ErrorCode CJsonReaderImpl::loadFromFile(const IAldrixUser* user, const char* path,
                                        ISafeJsonValue** out, JsonFileType type) {
    if (user == nullptr || path == nullptr || out == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (type != JsonFileType_Plain) {
        return ERR_NOT_IMPL;
    }
    std::string text;
    switch (sys::readRegularFile(path, sys::kMaxOutsideFileSize, &text)) {
        case sys::ReadStatus::Ok:
            break;
        case sys::ReadStatus::OpenFailed:
            return ERR_FILE_OPEN;
        case sys::ReadStatus::TooLarge:
            return ERR_TOO_LARGE;
        case sys::ReadStatus::NotRegular:  // opened, but holds no JSON text
        case sys::ReadStatus::ReadFailed:
            return ERR_JSON_SHAPE;
    }
    return makeRoot(out, [&](Json::Value& content) {
        ErrorCode rc = sys::json::parseJsonText(text.data(), text.data() + text.size(), content);
        return rc != ALDRIX_OK || content.isNull() ? ERR_JSON_SHAPE : ALDRIX_OK;
    });
}

ErrorCode CJsonReaderImpl::loadFromJsonString(const IAldrixUser* user, const char* text,
                                              ISafeJsonValue** out) {
    if (user == nullptr || text == nullptr || out == nullptr || text[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return makeRoot(out, [&](Json::Value& content) {
        ErrorCode rc = sys::json::parseJsonText(text, text + std::strlen(text), content);
        return rc != ALDRIX_OK || content.isNull() ? ERR_JSON_SHAPE : ALDRIX_OK;
    });
}

ErrorCode CJsonWriterImpl::makeText(const ISafeJsonValue* value, std::string& text) {
    ErrorCode valueError = 0;
    value->isRefValue(&valueError);
    if (valueError != 0) {
        return valueError;
    }
    const Json::Value* node = jsonNodeOf(value);
    if (node == nullptr) {
        return ERR_INVALID_ARG;
    }
    try {
        text.clear();
        sys::json::appendCompactText(*node, m_options, text);
    } catch (...) {
        text = std::string();
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

ErrorCode CJsonWriterImpl::writeToString(const IAldrixUser* user, const ISafeJsonValue* value,
                                         char* buffer, size_t* length) {
    if (user == nullptr || value == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    ErrorCode rc = makeText(value, m_text);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    return copyTextOut(m_text, buffer, length);
}

ErrorCode CJsonWriterImpl::writeToFile(const IAldrixUser* user, const ISafeJsonValue* value,
                                       const char* path) {
    if (user == nullptr || value == nullptr || path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    ErrorCode rc = makeText(value, m_text);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    // Replaced as a whole: a crash midway leaves the old file, never a torn one.
    return sys::replaceFile(path, m_text.data(), m_text.size(), 0644) ? ALDRIX_OK : ERR_GENERAL;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonReader", 1, CJsonReaderImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonFastWriter", 1, CJsonWriterImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonValueFactory", 1,
                        CJsonValueFactoryImpl);

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
