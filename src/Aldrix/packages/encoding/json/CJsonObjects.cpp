#include "CJsonObjects.h"
#include "../../../system/fileutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "AldrixPackageImpl.h"
#include "CJsonValueImpl.h"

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
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ERR_FILE_OPEN;
    }
    std::string text;
    bool read = false;
    try {
        read = sys::readFromFd(fd, SIZE_MAX, &text);
    } catch (...) {
        read = false;
    }
    ::close(fd);
    if (!read) {
        return ERR_JSON_SHAPE;
    }
    return makeRoot(out, [&](Json::Value& content) {
        ErrorCode rc = parseJsonText(text.data(), text.data() + text.size(), content);
        return rc != ALDRIX_OK || content.isNull() ? ERR_JSON_SHAPE : ALDRIX_OK;
    });
}

ErrorCode CJsonReaderImpl::loadFromJsonString(const IAldrixUser* user, const char* text,
                                              ISafeJsonValue** out) {
    if (user == nullptr || text == nullptr || out == nullptr || text[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return makeRoot(out, [&](Json::Value& content) {
        ErrorCode rc = parseJsonText(text, text + std::strlen(text), content);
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
        appendCompactText(*node, m_options, text);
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
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return ERR_GENERAL;
    }
    // A failed write or close is reported: the caller would otherwise trust a short file.
    bool written = sys::writeToFd(fd, m_text.data(), m_text.size());
    bool closed = ::close(fd) == 0;
    return written && closed ? ALDRIX_OK : ERR_GENERAL;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonReader", 1, CJsonReaderImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonFastWriter", 1, CJsonWriterImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ENCODING, "json.ISafeJsonValueFactory", 1,
                        CJsonValueFactoryImpl);

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
