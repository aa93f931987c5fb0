#include "instruction/CInstructionDataImpl.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>

#include "AldrixClientLog.h"
#include "misc/CJsonHelper.h"
#include "system/jsontext.h"

namespace Quorvex {
namespace instruction {

using Aldrix::ErrorCode;
using Aldrix::VALUETYPE;

CInstructionDataImpl::CInstructionDataImpl(const char* type, Aldrix::IAldrixUser* user)
    : m_type(type != nullptr && type[0] != '\0' ? type : "default") {
    void* p = nullptr;
    if (user != nullptr && user->createAldrixInterface("aldrix.IDataBundle", &p) == 0) {
        m_inner = static_cast<Aldrix::IDataBundle*>(p);
    }
}

CInstructionDataImpl::~CInstructionDataImpl() {
    if (m_inner != nullptr) {
        m_inner->release();
    }
}

ErrorCode CInstructionDataImpl::InternalCreateInstance(Aldrix::IAldrixUnknown** out,
                                                       const char*& type,
                                                       Aldrix::IAldrixUser* user) {
    return Aldrix::CObjectBaseImpl<CInstructionDataImpl, IInstructionData>::InternalCreateInstance(
        out, type, user);
}

ErrorCode CInstructionDataImpl::queryInterface(const char* name, void** out) {
    if (name != nullptr && out != nullptr && std::strcmp(name, "quorvex.IInstructionData") == 0) {
        *out = static_cast<IInstructionData*>(this);
        addRef();
        return 0;
    }
    return Aldrix::CObjectBaseImpl<CInstructionDataImpl, IInstructionData>::queryInterface(name,
                                                                                           out);
}

ErrorCode CInstructionDataImpl::getType(char* buffer, unsigned long* length) {
    if (length == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    const unsigned long needed = static_cast<unsigned long>(m_type.size()) + 1;
    if (buffer == nullptr || m_type.size() >= *length) {
        *length = needed;
        return Aldrix::ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, m_type.c_str(), needed);
    *length = needed;
    return 0;
}

ErrorCode CInstructionDataImpl::clearBundle() {
    return m_inner != nullptr ? m_inner->clearBundle() : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) {
    return m_inner != nullptr ? m_inner->cloneBundle(target, overwrite) : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::hasBundleValue(const char* key, bool& present) {
    return m_inner != nullptr ? m_inner->hasBundleValue(key, present) : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::eraseBundleValue(const char* key) {
    return m_inner != nullptr ? m_inner->eraseBundleValue(key) : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::getBundleValueType(const char* key, VALUETYPE& type) {
    return m_inner != nullptr ? m_inner->getBundleValueType(key, type) : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::putBundleValue(const char* key, VALUETYPE type, const void* data,
                                               size_t length, bool overwrite) {
    return m_inner != nullptr ? m_inner->putBundleValue(key, type, data, length, overwrite)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::getBundleValue(const char* key, VALUETYPE type,
                                               unsigned char* buffer, size_t* length) {
    return m_inner != nullptr ? m_inner->getBundleValue(key, type, buffer, length)
                              : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::getBundleValueCount(size_t& count) {
    return m_inner != nullptr ? m_inner->getBundleValueCount(count) : Aldrix::ERR_GENERAL;
}
ErrorCode CInstructionDataImpl::getBundleKeyList(Aldrix::IBundleKeyList** list) {
    return m_inner != nullptr ? m_inner->getBundleKeyList(list) : Aldrix::ERR_GENERAL;
}

// ---- conversion

namespace {

constexpr unsigned kMaxNesting = CJsonHelper::kMaxJsonNesting;

// JsonCpp 1.9 marks its classic reader deprecated; nested texts are read as stored strategies
// are (comments allowed).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
struct Conversion {
    IInstructionData* data = nullptr;
    Json::Reader reader;  // reused for every nested text of one conversion
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Stored with its NUL; a text holding NUL bytes keeps them all. The parser keeps every text
// it read with a NUL after it, which then goes along; any other text is copied first.
void putText(IInstructionData* data, const char* key, const char* text, size_t size) {
    if (text[size] == '\0') {
        data->putBundleValue(key, Aldrix::VT_UTF8, text, size + 1, false);
        return;
    }
    const std::string copy(text, size);
    data->putBundleValue(key, Aldrix::VT_UTF8, copy.c_str(), copy.size() + 1, false);
}

template <class T>
void putNumber(IInstructionData* data, const char* key, VALUETYPE type, T value) {
    data->putBundleValue(key, type, &value, sizeof(value), false);
}

// Integers keep the smallest of the four widths plug-ins read: 32-bit signed, 32-bit unsigned,
// then 64-bit signed (negative) or unsigned (positive); ids of the server are 64-bit.
void putInteger(IInstructionData* data, const char* key, const Json::Value& v) {
    if (v.type() == Json::intValue) {
        const Json::LargestInt i = v.asLargestInt();
        if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
            putNumber(data, key, Aldrix::VT_INT32, static_cast<int32_t>(i));
        } else if (i > 0 && i <= std::numeric_limits<uint32_t>::max()) {
            putNumber(data, key, Aldrix::VT_UINT32, static_cast<uint32_t>(i));
        } else if (i < 0) {
            putNumber(data, key, Aldrix::VT_INT64, static_cast<int64_t>(i));
        } else {
            putNumber(data, key, Aldrix::VT_UINT64, static_cast<uint64_t>(i));
        }
        return;
    }
    const Json::LargestUInt u = v.asLargestUInt();
    if (u <= static_cast<Json::LargestUInt>(std::numeric_limits<int32_t>::max())) {
        putNumber(data, key, Aldrix::VT_INT32, static_cast<int32_t>(u));
    } else if (u <= std::numeric_limits<uint32_t>::max()) {
        putNumber(data, key, Aldrix::VT_UINT32, static_cast<uint32_t>(u));
    } else {
        putNumber(data, key, Aldrix::VT_UINT64, static_cast<uint64_t>(u));
    }
}

// Numbers, booleans and texts; false for other kinds.
bool putScalar(IInstructionData* data, const char* key, const Json::Value& v) {
    switch (v.type()) {
        case Json::intValue:
        case Json::uintValue:
            putInteger(data, key, v);
            return true;
        case Json::realValue:
            putNumber(data, key, Aldrix::VT_DOUBLE, v.asDouble());
            return true;
        case Json::booleanValue:
            putNumber(data, key, Aldrix::VT_INT8, static_cast<uint8_t>(v.asBool() ? 1 : 0));
            return true;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            v.getString(&begin, &end);
            putText(data, key, begin, static_cast<size_t>(end - begin));
            return true;
        }
        default:
            return false;
    }
}

void parseArrayValue(Conversion& c, const Json::Value& value, const std::string& key) {
    std::string text;
    if (!value.isArray()) {
        ZQ_LOG_ERROR << "Json节点不是数组，无法进行解析，Key: " << key;
    } else {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const Json::Value& element = value[i];
            if (!element.isString()) {
                ZQ_LOG_TRACE << "Json数组节点不是字符串，无法解析，将整个节点作为Json输出，Key: "
                             << key;
                text = CJsonHelper::styledText(value);
                break;
            }
            const char* begin = nullptr;
            const char* end = nullptr;
            element.getString(&begin, &end);
            text.append(begin, end);
            text += ',';
        }
    }
    // Strategies hold secrets: the text itself is never logged.
    ZQ_LOG_DEBUG << "数组类型的策略节点转化为[  " << key << " : 长度" << text.size() << " ]";
    c.data->putBundleValue(key.c_str(), Aldrix::VT_UTF8, text.c_str(), text.size() + 1, false);
}

ErrorCode parseObjectValue(Conversion& c, const Json::Value& object, std::string& path,
                           unsigned depth);

// Whether a text can hold a JSON object or array for the classic reader: its first character
// after blanks opens one, or a comment comes first.
bool mayHoldContainer(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        const char ch = *p;
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            continue;
        }
        return ch == '{' || ch == '[' || ch == '/';
    }
    return false;
}

// A text member of a nested object at `depth`: expanded when it holds a JSON object or array,
// else stored as text.
ErrorCode putNestedText(Conversion& c, const Json::Value& v, std::string& key, unsigned depth) {
    const char* begin = nullptr;
    const char* end = nullptr;
    v.getString(&begin, &end);
    if (mayHoldContainer(begin, end)) {
        if (!sys::json::nestingWithin(begin, static_cast<size_t>(end - begin),
                                      kMaxNesting - depth)) {
            return kInstructionTooDeep;
        }
        Json::Value parsed;
        if (c.reader.parse(begin, end, parsed, false)) {
            if (parsed.isObject()) {
                return parseObjectValue(c, parsed, key, depth + 1);
            }
            if (parsed.isArray()) {
                parseArrayValue(c, parsed, key);
                return 0;
            }
        }
    }
    putText(c.data, key.c_str(), begin, static_cast<size_t>(end - begin));
    return 0;
}

// The members of `object` (itself at nesting `depth`) under "path.name". `path` is one buffer
// for the whole conversion: each level appends its part and takes it off again.
ErrorCode parseObjectValue(Conversion& c, const Json::Value& object, std::string& path,
                           unsigned depth) {
    if (depth > kMaxNesting) {
        return kInstructionTooDeep;
    }
    const size_t base = path.size();
    for (auto it = object.begin(), end = object.end(); it != end; ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        path.resize(base);
        path += '.';
        path.append(name, nameEnd);
        std::string& key = path;
        const Json::Value& member = *it;
        ErrorCode rc = 0;
        switch (member.type()) {
            case Json::stringValue:
                rc = putNestedText(c, member, key, depth);
                break;
            case Json::arrayValue:
                parseArrayValue(c, member, key);
                break;
            case Json::objectValue:
                rc = parseObjectValue(c, member, key, depth + 1);
                break;
            case Json::nullValue:
                ZQ_LOG_ERROR << "不支持的VALUE TYPE类型: [" << static_cast<int>(member.type())
                             << "], KeyName:[" << key << "]";
                break;
            default:
                putScalar(c.data, key.c_str(), member);
                break;
        }
        if (rc != 0) {
            return rc;
        }
    }
    path.resize(base);
    return 0;
}

ErrorCode convert(Conversion& c, const Json::Value& object) {
    for (auto it = object.begin(), end = object.end(); it != end; ++it) {
        const char* nameEnd = nullptr;
        const char* name = it.memberName(&nameEnd);
        std::string key(name, nameEnd);
        const Json::Value& member = *it;
        switch (member.type()) {
            case Json::arrayValue:
                parseArrayValue(c, member, key);
                break;
            case Json::objectValue: {
                const ErrorCode rc = parseObjectValue(c, member, key, 2);
                if (rc != 0) {
                    return rc;
                }
                break;
            }
            case Json::nullValue:
                ZQ_LOG_ERROR << "反序列化策略中发现不支持的VALUE_TYPE类型: ["
                             << static_cast<int>(member.type()) << "]";
                break;
            default:
                // Top-level texts stay texts, whatever they hold.
                putScalar(c.data, key.c_str(), member);
                break;
        }
    }
    return 0;
}

}  // namespace

ErrorCode jsonObjectToInstruction(Aldrix::IAldrixUser* user, const Json::Value& object,
                                  const char* type, IInstructionData** out) {
    if (type == nullptr || type[0] == '\0' || out == nullptr || !object.isObject()) {
        return Aldrix::ERR_INVALID_ARG;
    }
    *out = nullptr;
    return Aldrix::guarded([&]() -> ErrorCode {
        Aldrix::IAldrixUnknown* unknown = nullptr;
        ErrorCode rc = CInstructionDataImpl::InternalCreateInstance(&unknown, type, user);
        if (rc != 0 || unknown == nullptr) {
            return Aldrix::ERR_GENERAL;
        }
        void* p = nullptr;
        rc = unknown->queryInterface(ALDRIXInterface_IInstructionData, &p);
        unknown->release();
        if (rc != 0 || p == nullptr) {
            return Aldrix::ERR_GENERAL;
        }
        Conversion c;
        c.data = static_cast<IInstructionData*>(p);
        try {
            rc = convert(c, object);
        } catch (...) {
            c.data->release();
            throw;
        }
        if (rc != 0) {
            c.data->release();
            return rc;
        }
        *out = c.data;
        return ErrorCode(0);
    });
}

}  // namespace instruction
}  // namespace Quorvex
