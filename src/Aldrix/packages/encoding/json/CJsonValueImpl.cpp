#include "CJsonValueImpl.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "CJsonKeyNameArrayImpl.h"
#include "system/jsontext.h"

namespace Aldrix {
namespace encoding {
namespace json {

namespace {

// Runs a JsonCpp conversion; a refusal (JsonCpp throws) gives the default and 0xE0010009.
template <class R, class F>
R convertOr(R defaultValue, ErrorCode* error, F&& convert) {
    try {
        return convert();
    } catch (...) {
        if (error != nullptr) {
            *error = ERR_JSON_SHAPE;
        }
        return defaultValue;
    }
}

// The node whose compact text this thread measured last, and the text's length.
struct MeasuredText {
    const Json::Value* node = nullptr;
    size_t size = 0;
};
thread_local MeasuredText t_measured;

bool isNullOr(const Json::Value& v, Json::ValueType kind) {
    return v.isNull() || v.type() == kind;
}

}  // namespace

template <class C, bool kOwner>
const char* CJsonNodeValue<C, kOwner>::asCString(ErrorCode* error) const {
    if (!node().isString()) {
        if (error != nullptr) {
            *error = ERR_JSON_SHAPE;
        }
        return nullptr;
    }
    return convertOr<const char*>(nullptr, error, [&] { return node().asCString(); });
}

template <class C, bool kOwner>
bool CJsonNodeValue<C, kOwner>::asBool(bool defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return node().asBool(); });
}

template <class C, bool kOwner>
float CJsonNodeValue<C, kOwner>::asFloat(float defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return node().asFloat(); });
}

template <class C, bool kOwner>
double CJsonNodeValue<C, kOwner>::asDouble(double defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return node().asDouble(); });
}

template <class C, bool kOwner>
int CJsonNodeValue<C, kOwner>::asInt(int defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return static_cast<int>(node().asInt()); });
}

template <class C, bool kOwner>
unsigned int CJsonNodeValue<C, kOwner>::asUInt(unsigned int defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error,
                     [&] { return static_cast<unsigned int>(node().asUInt()); });
}

template <class C, bool kOwner>
int64_t CJsonNodeValue<C, kOwner>::asInt64(int64_t defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return static_cast<int64_t>(node().asInt64()); });
}

template <class C, bool kOwner>
uint64_t CJsonNodeValue<C, kOwner>::asUInt64(uint64_t defaultValue, ErrorCode* error) const {
    return convertOr(defaultValue, error, [&] { return static_cast<uint64_t>(node().asUInt64()); });
}

template <class C, bool kOwner>
bool CJsonNodeValue<C, kOwner>::isMember(const char* name, ErrorCode* error) const {
    if (name == nullptr) {
        if (error != nullptr) {
            *error = ERR_INVALID_ARG;
        }
        return false;
    }
    const Json::Value& v = node();
    if (!v.isObject()) {
        return false;
    }
    return v.find(name, name + std::strlen(name)) != nullptr;
}

template <class C, bool kOwner>
void CJsonNodeValue<C, kOwner>::clear() {
    Json::Value& v = node();
    if (v.isArray() || v.isObject()) {
        v.clear();
    }
}

template <class C, bool kOwner>
void CJsonNodeValue<C, kOwner>::resize(unsigned int count) {
    Json::Value& v = node();
    if (!isNullOr(v, Json::arrayValue)) {
        return;
    }
    try {
        v.resize(count);
    } catch (...) {
        // Out of memory: the array keeps what JsonCpp managed; nothing else to report.
    }
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::append(const ISafeJsonValue& item, ErrorCode* error) {
    ErrorCode itemError = 0;
    item.isRefValue(&itemError);
    if (itemError != 0) {
        if (error != nullptr) {
            *error = itemError;
        }
        return this;
    }
    const Json::Value* source = jsonNodeOf(&item);
    if (source == nullptr) {
        if (error != nullptr) {
            *error = ERR_INVALID_ARG;
        }
        return this;
    }
    Json::Value& v = node();
    if (!isNullOr(v, Json::arrayValue)) {
        if (kOwner && error != nullptr) {
            *error = ERR_GENERAL;
        }
        return this;
    }
    try {
        // Copied first: the item may be this value or lie inside it.
        Json::Value copy(*source);
        v.append(std::move(copy));
    } catch (...) {
        if (kOwner && error != nullptr) {
            *error = ERR_GENERAL;
        }
        return this;
    }
    if (kOwner && error != nullptr) {
        *error = ALDRIX_OK;
    }
    return this;
}

template <class C, bool kOwner>
ErrorCode CJsonNodeValue<C, kOwner>::swap(ISafeJsonValue& other) {
    ErrorCode otherError = 0;
    other.isRefValue(&otherError);
    if (otherError != 0) {
        return otherError;
    }
    Json::Value* target = jsonNodeOf(&other);
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    node().swap(*target);
    return ALDRIX_OK;
}

template <class C, bool kOwner>
ErrorCode CJsonNodeValue<C, kOwner>::swapPayload(ISafeJsonValue& other) {
    ErrorCode otherError = 0;
    other.isRefValue(&otherError);
    if (otherError != 0) {
        return otherError;
    }
    Json::Value* target = jsonNodeOf(&other);
    if (target == nullptr) {
        return ERR_INVALID_ARG;
    }
    node().swapPayload(*target);
    return ALDRIX_OK;
}

template <class C, bool kOwner>
bool CJsonNodeValue<C, kOwner>::removeMember(const char* name, ISafeJsonValue** removed,
                                             ErrorCode* error) {
    Json::Value& v = node();
    if (name == nullptr || !isNullOr(v, Json::objectValue)) {
        if (name == nullptr && error != nullptr) {
            *error = ERR_INVALID_ARG;
        }
        if (removed != nullptr) {
            *removed = NullSafeJsonValue::get();
        }
        return false;
    }
    Json::Value content;
    bool found = false;
    try {
        found = v.removeMember(name, &content);
    } catch (...) {
        found = false;
    }
    if (removed == nullptr) {
        return true;
    }
    if (!found || content.isNull()) {
        *removed = NullSafeJsonValue::get();
        return true;
    }
    *removed = handOutRemoved(std::move(content), error);
    return *removed != NullSafeJsonValue::get();
}

template <class C, bool kOwner>
bool CJsonNodeValue<C, kOwner>::removeIndex(unsigned int index, ISafeJsonValue** removed,
                                            ErrorCode* error) {
    Json::Value content;
    try {
        if (!node().removeIndex(index, &content)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    if (removed == nullptr) {
        return true;
    }
    *removed =
        content.isNull() ? NullSafeJsonValue::get() : handOutRemoved(std::move(content), error);
    return true;
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::getValueByIndex(unsigned int index, ErrorCode* error) {
    Json::Value& v = node();
    if (!isNullOr(v, Json::arrayValue)) {
        return NullSafeJsonValue::get();
    }
    Json::Value* element = nullptr;
    try {
        element = &v[index];
    } catch (...) {
        return NullSafeJsonValue::get();
    }
    if (!kOwner && element->isNull()) {
        return NullSafeJsonValue::get();
    }
    return handOut(element, error);
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::getValueByIndexNoInsert(unsigned int index,
                                                                   ErrorCode* error) {
    const Json::Value& v = node();
    if (!v.isArray() || index >= v.size()) {
        return NullSafeJsonValue::get();
    }
    // The read-only access answers a shared null for a hole, so only non-null elements are
    // nodes of this tree.
    const Json::Value& element = v[index];
    if (element.isNull()) {
        return NullSafeJsonValue::get();
    }
    return handOut(const_cast<Json::Value*>(&element), error);
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::getValueByName(const char* name, ErrorCode* error) {
    Json::Value& v = node();
    if (name == nullptr) {
        if (error != nullptr) {
            *error = ERR_INVALID_ARG;
        }
        return NullSafeJsonValue::get();
    }
    if (!isNullOr(v, Json::objectValue)) {
        return NullSafeJsonValue::get();
    }
    Json::Value* member = nullptr;
    try {
        member = &v[name];
    } catch (...) {
        return NullSafeJsonValue::get();
    }
    return handOut(member, error);
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::getValueByNameNoInsert(const char* name,
                                                                  ErrorCode* error) {
    const Json::Value& v = node();
    if (name == nullptr) {
        if (error != nullptr) {
            *error = ERR_INVALID_ARG;
        }
        return NullSafeJsonValue::get();
    }
    if (!v.isObject()) {
        return NullSafeJsonValue::get();
    }
    const Json::Value* member = v.find(name, name + std::strlen(name));
    if (member == nullptr || member->isNull()) {
        return NullSafeJsonValue::get();
    }
    return handOut(const_cast<Json::Value*>(member), error);
}

template <class C, bool kOwner>
ErrorCode CJsonNodeValue<C, kOwner>::getKeyNames(ISafeJsonKeyNameArray** out) const {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    CJsonKeyNameArrayImpl* names = nullptr;
    ErrorCode rc = CJsonKeyNameArrayImpl::create(&names);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    const Json::Value& v = node();
    if (!isNullOr(v, Json::objectValue)) {
        names->release();
        *out = nullptr;
        return ERR_GENERAL;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        if (names->push(name, name != nullptr ? static_cast<size_t>(end - name) : 0) != ALDRIX_OK) {
            names->release();
            return ERR_OUT_OF_MEMORY;
        }
    }
    *out = names;
    return ALDRIX_OK;
}

template <class C, bool kOwner>
ErrorCode CJsonNodeValue<C, kOwner>::toStyledString(char* buffer, size_t* length) const {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::string text;
    try {
        sys::json::appendStyledText(node(), text);
    } catch (...) {
        return ERR_GENERAL;
    }
    return copyTextOut(text, buffer, length);
}

template <class C, bool kOwner>
ErrorCode CJsonNodeValue<C, kOwner>::toString(char* buffer, size_t* length) const {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    // The text is written straight into the caller's buffer: a large document is neither
    // built in a string of its own nor copied. A caller asks for the length first, then
    // passes a buffer of that length; a buffer at least that long for the same node is
    // written at once (should the document have grown past it meanwhile, the call fails as
    // too small with the buffer written over). Any other buffer is written only once the
    // text is known to fit, and is left as it was otherwise.
    const sys::json::CompactTextOptions options;
    const Json::Value& content = node();
    try {
        size_t written = 0;
        if (buffer != nullptr && t_measured.node == &content && *length > t_measured.size) {
            t_measured = MeasuredText{};
            if (sys::json::writeCompactText(content, options, buffer, *length - 1, &written)) {
                buffer[written] = '\0';
                *length = written + 1;
                return ALDRIX_OK;
            }
        }
        const size_t size = sys::json::compactTextLength(content, options);
        if (buffer == nullptr || *length <= size) {
            t_measured = MeasuredText{&content, size};
            *length = size + 1;
            return ERR_BUFFER_TOO_SMALL;
        }
        if (!sys::json::writeCompactText(content, options, buffer, size, &written) ||
            written != size) {
            return ERR_GENERAL;
        }
        buffer[size] = '\0';
        *length = size + 1;
    } catch (...) {
        return ERR_GENERAL;
    }
    return ALDRIX_OK;
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::handOut(Json::Value* target, ErrorCode* error) {
    auto* sub = new (std::nothrow) CJsonValueRefImpl(target);
    if (sub == nullptr) {
        if (error != nullptr) {
            *error = ERR_NO_INTERFACE;
        }
        return NullSafeJsonValue::get();
    }
    sub->addRef();
    try {
        m_subValues.push_back(sub);
    } catch (...) {
        sub->release();
        if (error != nullptr) {
            *error = ERR_NO_INTERFACE;
        }
        return NullSafeJsonValue::get();
    }
    if (kOwner && error != nullptr) {
        *error = ALDRIX_OK;
    }
    return sub;
}

template <class C, bool kOwner>
ISafeJsonValue* CJsonNodeValue<C, kOwner>::handOutRemoved(Json::Value&& content, ErrorCode* error) {
    Json::Value* kept = nullptr;
    try {
        m_removed.push_back(std::make_unique<Json::Value>(std::move(content)));
        kept = m_removed.back().get();
    } catch (...) {
        if (error != nullptr) {
            *error = ERR_NO_INTERFACE;
        }
        return NullSafeJsonValue::get();
    }
    return handOut(kept, error);
}

template <class C, bool kOwner>
void CJsonNodeValue<C, kOwner>::releaseSubValues() {
    while (!m_subValues.empty()) {
        ISafeJsonValue* sub = m_subValues.back();
        m_subValues.pop_back();
        sub->release();
    }
}

template class CJsonNodeValue<CJsonValueImpl, true>;
template class CJsonNodeValue<CJsonValueRefImpl, false>;

ErrorCode CJsonValueImpl::createRoot(CJsonValueImpl** root) {
    auto* made = new (std::nothrow) CJsonValueImpl();
    if (made == nullptr) {
        return ERR_NO_INTERFACE;
    }
    made->addRef();
    *root = made;
    return ALDRIX_OK;
}

NullSafeJsonValue* NullSafeJsonValue::instance() {
    // Placement into static storage: made once under the static-init guard, never fails and
    // is never destroyed, so borrowed pointers stay valid through process exit.
    alignas(NullSafeJsonValue) static unsigned char storage[sizeof(NullSafeJsonValue)];
    static NullSafeJsonValue* const s_instance = new (storage) NullSafeJsonValue();
    return s_instance;
}

ISafeJsonValue* NullSafeJsonValue::get() {
    return instance();
}

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
