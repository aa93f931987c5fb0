#include "CIntDataBundleSerializerImpl.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "AldrixPackageImpl.h"
#include "BundleCommonText.h"
#include "BundleFromJson.h"
#include "CIntDataBundleImpl.h"
#include "packages/aldrix/AldrixKernel.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/encoding/json/IJsonNode.h"
#include "system/jsontext.h"

namespace Aldrix {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_ALDRIX, "IIntDataBundleSerializer", 1,
                        CIntDataBundleSerializerImpl);

using bundlejson::JsonPtr;
using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;

namespace {

bool isTextType(VALUETYPE type) {
    return type == VT_UTF8 || type == VT_WSTRING || type == VT_STRING || type == VT_JSON_OBJECT ||
           type == VT_JSON_ARRAY;
}

}  // namespace

namespace {

// A member of a document being built: where its name lies and which entry it names.
struct NamedEntry {
    uint64_t prefix;  // the name's first eight bytes, big-endian, zero-padded
    size_t nameOffset;
    size_t nameLength;
    size_t entry;
};

// Ordered as the names' bytes (unsigned) are: where two prefixes differ, the names differ in
// the same way at that byte, a name that ended there being the smaller.
uint64_t namePrefix(std::string_view name) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < name.size()) {
            prefix |= static_cast<unsigned char>(name[i]);
        }
    }
    return prefix;
}

}  // namespace

// The document as text without a JSON tree in between. Each member's text is kept with its
// raw name; at the end the members are put in the order a JSON object gives them (by name,
// byte-wise), a later member of the same name replacing an earlier one.
class CIntDataBundleSerializerImpl::TextDocument {
public:
    // Starts the member `name`; its entry object's text is then appended to text().
    void beginMember(const std::string& name) {
        m_mark = m_text.size();
        sys::json::appendQuotedText(name.data(), name.size(), m_text);
        m_text += ':';
        m_name = &name;
    }
    std::string& text() { return m_text; }
    // Room for about `members` members, so that a large document is not copied as it grows.
    void reserve(size_t members) {
        m_members.reserve(members);
        m_names.reserve(members * 8);
        m_text.reserve(members * 32);
    }
    void endMember() {
        m_members.push_back(Member{namePrefix(*m_name), m_names.size(), m_name->size(), m_mark,
                                   m_text.size() - m_mark});
        m_names += *m_name;
    }
    void dropMember() { m_text.resize(m_mark); }

    // Orders the members; size() is then the length of the text.
    void finish() {
        std::vector<size_t> order(m_members.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // Names of numbers are short: most pairs differ within the first eight bytes, which
        // compare as one integer.
        auto less = [this](size_t a, size_t b) {
            const uint64_t p = m_members[a].namePrefix;
            const uint64_t q = m_members[b].namePrefix;
            if (p != q) {
                return p < q;
            }
            const std::string_view x = nameOf(a);
            const std::string_view y = nameOf(b);
            return x != y ? x < y : a < b;
        };
        if (!std::is_sorted(order.begin(), order.end(), less)) {
            std::sort(order.begin(), order.end(), less);
        }
        m_order.clear();
        m_order.reserve(order.size());
        m_size = 2;  // the braces
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && nameOf(order[i]) == nameOf(order[i + 1])) {
                continue;  // replaced by a later member of the same name
            }
            m_size += m_members[order[i]].textLength + (m_order.empty() ? 0 : 1);
            m_order.push_back(order[i]);
        }
    }
    size_t size() const { return m_size; }

    // Writes the text and a NUL; `out` holds at least size() + 1 bytes.
    void writeTo(char* out) const {
        *out++ = '{';
        for (size_t i = 0; i < m_order.size(); ++i) {
            if (i != 0) {
                *out++ = ',';
            }
            const Member& m = m_members[m_order[i]];
            std::memcpy(out, m_text.data() + m.textOffset, m.textLength);
            out += m.textLength;
        }
        *out++ = '}';
        *out = '\0';
    }

private:
    struct Member {
        uint64_t namePrefix;  // the first eight bytes of the name, big-endian, zero-padded
        size_t nameOffset;
        size_t nameLength;
        size_t textOffset;
        size_t textLength;
    };
    std::string_view nameOf(size_t i) const {
        return std::string_view(m_names).substr(m_members[i].nameOffset, m_members[i].nameLength);
    }

    std::string m_text;   // member texts, one after the other
    std::string m_names;  // raw member names, one after the other
    std::vector<Member> m_members;
    std::vector<size_t> m_order;
    const std::string* m_name = nullptr;
    size_t m_mark = 0;
    size_t m_size = 2;
};

// The text of the last document asked for on this thread, with the contents it was made from.
struct CIntDataBundleSerializerImpl::WrittenText {
    const CIntDataBundleImpl* bundle = nullptr;
    uint64_t stamp = 0;  // 0: not to be used again
    TextDocument doc;
};

CIntDataBundleSerializerImpl::CIntDataBundleSerializerImpl()
    : m_factory(builtinSingleton<encoding::json::ISafeJsonValueFactory>(
          encoding::json::ALDRIXInterface_package_ISafeJsonValueFactory)),
      m_reader(builtinSingleton<encoding::json::ISafeJsonReader>(
          encoding::json::ALDRIXInterface_package_ISafeJsonReader)) {
    if (m_factory == nullptr) {
        return;
    }
    ISafeJsonValue* empty = nullptr;
    if (m_factory->createNullValue(&empty) != ALDRIX_OK || empty == nullptr) {
        return;
    }
    // Looking up a member makes the null value an object; removing it leaves the object empty.
    empty->getValueByName("", nullptr);
    ISafeJsonValue* removed = nullptr;
    empty->removeMember("", &removed, nullptr);
    if (!empty->isObject()) {
        empty->release();
        return;
    }
    m_template = empty;
}

bool CIntDataBundleSerializerImpl::parseKeyName(const char* name, size_t length, long long& key) {
    size_t start = 0;
    // A negative key is written with its minus sign; it must read back as itself.
    if (length != 0 && name[0] == '-') {
        if (length == 1) {
            return false;
        }
        start = 1;
    }
    for (size_t i = start; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    errno = 0;
    key = std::strtoll(name, nullptr, 10);
    return errno != ERANGE;
}

ErrorCode CIntDataBundleSerializerImpl::_getMappedKeyAndType(
    long long key, VALUETYPE type, const IntBundleSerializeControl* control, std::string& name,
    JsonValueType& kind) const {
    name = std::to_string(key);
    kind = bundlejson::defaultKind(type, true);
    if (control != nullptr) {
        std::vector<char> buffer(128 + 1, '\0');
        size_t size = 128;
        JsonValueType mappedKind = encoding::json::nullValue;
        ErrorCode rc = control->getMappedKeyAndType(key, buffer.data(), &size, &mappedKind);
        if (rc == ERR_BUFFER_TOO_SMALL) {
            buffer.assign(size + 1, '\0');
            rc = control->getMappedKeyAndType(key, buffer.data(), &size, &mappedKind);
        }
        if (rc != ALDRIX_OK) {
            ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，错误码[0x" << std::hex << rc
                             << "]";
            return rc;
        }
        buffer.back() = '\0';
        name = buffer.data();
        if (mappedKind != encoding::json::nullValue) {
            kind = mappedKind;
        }
    }
    if (name.empty()) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后key为空！";
        return ERR_EMPTY_MEMBER;
    }
    if (kind == encoding::json::nullValue) {
        ALDRIX_LOG_ERROR << "映射bundle key[" << key << "]时出错，转换后valueType["
                         << static_cast<int>(kind) << "]不支持！";
        return ERR_VALUE_KIND;
    }
    return ALDRIX_OK;
}

void CIntDataBundleSerializerImpl::_addValueToJson(const IAldrixUser* user, ISafeJsonValue* doc,
                                                   const std::string& name, VALUETYPE type,
                                                   const unsigned char* data, size_t length,
                                                   JsonValueType kind) const {
    const bundlejson::DecodedValue value = bundlejson::decodeValue(type, data, length, true);
    if (value.kind == bundlejson::DecodedValue::Kind::None) {
        return;
    }
    if (!isTextType(type)) {
        Json::Value node;
        if (bundlejson::makeNodeValue(value, kind, node) &&
            bundlejson::placeNodeEntry(doc, name, type, std::move(node))) {
            return;
        }
        JsonPtr json = bundlejson::makeJsonValue(m_factory, value, kind);
        if (json) {
            bundlejson::placeEntry(m_factory, doc, name, type, json.get());
        }
        return;
    }
    const bool container =
        kind == encoding::json::objectValue || kind == encoding::json::arrayValue;
    if (container && (type == VT_JSON_OBJECT || type == VT_JSON_ARRAY) && m_reader != nullptr) {
        const IAldrixUser* superUser = CAldrix::instance()->m_superUser;
        JsonPtr parsed;
        if (m_reader->loadFromJsonString(superUser != nullptr ? superUser : user,
                                         value.text.c_str(), parsed.receive()) == ALDRIX_OK &&
            parsed) {
            Json::Value* node = encoding::json::jsonNodeOf(parsed.get());
            if (node == nullptr || !bundlejson::placeNodeEntry(doc, name, type, std::move(*node))) {
                bundlejson::placeEntry(m_factory, doc, name, type, parsed.get());
            }
            return;
        }
    }
    if (kind == encoding::json::stringValue || container) {
        if (bundlejson::placeNodeEntry(doc, name, type, Json::Value(value.text.c_str()))) {
            return;
        }
        JsonPtr json;
        m_factory->createStringValue(value.text.c_str(), json.receive());
        if (json) {
            bundlejson::placeEntry(m_factory, doc, name, type, json.get());
        }
    }
}

namespace {

// An entry's stored value: a narrow text read where it is stored, without a copy (`value` left
// empty), anything else decoded into `value`, `text` its text. False when it does not decode.
bool storedValue(VALUETYPE type, const unsigned char* data, size_t length,
                 bundlejson::DecodedValue& value, std::string_view& text) {
    if (type == VT_UTF8 || type == VT_STRING || type == VT_JSON_OBJECT || type == VT_JSON_ARRAY) {
        const void* nul = std::memchr(data, 0, length);
        text = std::string_view(
            reinterpret_cast<const char*>(data),
            nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - data)
                           : length);
        return true;
    }
    value = bundlejson::decodeValue(type, data, length, true);
    text = value.text;
    return value.kind != bundlejson::DecodedValue::Kind::None;
}

}  // namespace

bool CIntDataBundleSerializerImpl::_parsedJson(VALUETYPE type, std::string_view text,
                                               Json::Value& parsed) const {
    // What the reader would hand out for a stored JSON text: text that parses to anything but
    // null.
    return (type == VT_JSON_OBJECT || type == VT_JSON_ARRAY) && m_reader != nullptr &&
           !text.empty() &&
           sys::json::parseJsonText(text.data(), text.data() + text.size(), parsed) == ALDRIX_OK &&
           !parsed.isNull();
}

bool CIntDataBundleSerializerImpl::_entryText(VALUETYPE type, const unsigned char* data,
                                              size_t length, JsonValueType kind,
                                              std::string& out) const {
    bundlejson::DecodedValue value;
    std::string_view text;
    if (!storedValue(type, data, length, value, text)) {
        return false;
    }
    sys::json::CompactTextOptions options;
    options.omitEndingLineFeed = true;
    auto open = [&] {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof(digits), static_cast<int>(type));
        out += "{\"type\":";
        out.append(digits, static_cast<size_t>(end.ptr - digits));
        out += ",\"value\":";
    };
    if (value.kind == bundlejson::DecodedValue::Kind::Integer) {
        // The numbers as the JSON node makeNodeValue gives would write them.
        char digits[24];
        std::to_chars_result end{digits, std::errc()};
        if (kind == encoding::json::booleanValue) {
            open();
            out += value.u != 0 ? "true}" : "false}";
            return true;
        }
        if (kind == encoding::json::uintValue ||
            (kind == encoding::json::intValue && !value.isSigned &&
             value.u > static_cast<uint64_t>(INT64_MAX))) {
            end = std::to_chars(digits, digits + sizeof(digits), value.u);
        } else if (kind == encoding::json::intValue) {
            end = std::to_chars(digits, digits + sizeof(digits), value.s);
        } else {
            return false;
        }
        open();
        out.append(digits, static_cast<size_t>(end.ptr - digits));
        out += '}';
        return true;
    }
    if (!isTextType(type)) {
        Json::Value node;
        if (!bundlejson::makeNodeValue(value, kind, node)) {
            return false;
        }
        open();
        sys::json::appendCompactText(node, options, out);
        out += '}';
        return true;
    }
    const bool container =
        kind == encoding::json::objectValue || kind == encoding::json::arrayValue;
    if (Json::Value parsed; container && _parsedJson(type, text, parsed)) {
        open();
        sys::json::appendCompactText(parsed, options, out);
        out += '}';
        return true;
    }
    if (kind == encoding::json::stringValue || container) {
        open();
        sys::json::appendQuotedText(text.data(), text.size(), out);
        out += '}';
        return true;
    }
    return false;
}

bool CIntDataBundleSerializerImpl::_entryNode(VALUETYPE type, const unsigned char* data,
                                              size_t length, JsonValueType kind,
                                              Json::Value& out) const {
    bundlejson::DecodedValue value;
    std::string_view text;
    if (!storedValue(type, data, length, value, text)) {
        return false;
    }
    if (value.kind != bundlejson::DecodedValue::Kind::None) {
        if (!isTextType(type)) {
            return bundlejson::makeNodeValue(value, kind, out);
        }
        text = value.text.c_str();
    }
    const bool container =
        kind == encoding::json::objectValue || kind == encoding::json::arrayValue;
    if (Json::Value parsed; container && _parsedJson(type, text, parsed)) {
        out.swap(parsed);
        return true;
    }
    if (kind == encoding::json::stringValue || container) {
        Json::Value node(text.data(), text.data() + text.size());
        out.swap(node);
        return true;
    }
    return false;
}

template <class Add>
ErrorCode CIntDataBundleSerializerImpl::_walk(IIntDataBundleBase* bundle,
                                              const IntBundleSerializeControl* control, Add&& add,
                                              uint64_t* stamp) const {
    if (stamp != nullptr) {
        *stamp = 0;
    }
    std::vector<unsigned char> bytes;
    std::string name;
    auto visitBytes = [&](long long key, VALUETYPE type, const unsigned char* data,
                          size_t length) -> ErrorCode {
        if (control != nullptr && control->skipKey(key)) {
            return ALDRIX_OK;
        }
        JsonValueType kind = encoding::json::nullValue;
        ErrorCode rc = _getMappedKeyAndType(key, type, control, name, kind);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        add(name, type, data, length, kind);
        return ALDRIX_OK;
    };
    auto visit = [&](long long key, VALUETYPE type) {
        return visitBytes(key, type, bytes.data(), bytes.size());
    };
    auto* own = dynamic_cast<CIntDataBundleImpl*>(bundle);
    // For text, without a control, nothing of the caller's runs during the walk (a document
    // to fill may be the caller's own object), so it may hold the bundle's lock and read
    // every value in place.
    if (own != nullptr && control == nullptr && stamp != nullptr) {
        ErrorCode rc = ALDRIX_OK;
        const uint64_t contents = own->visitValues(
            [&](long long key, VALUETYPE type, const unsigned char* data, size_t length) {
                rc = visitBytes(key, type, data, length);
                return rc == ALDRIX_OK;
            });
        if (stamp != nullptr && rc == ALDRIX_OK) {
            *stamp = contents;
        }
        return rc;
    }
    // The framework's own bundle: its keys without a list object, and one lookup per key
    // for both the type and the bytes.
    if (own != nullptr) {
        std::vector<long long> keys;
        ErrorCode rc = own->copyKeys(keys);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        for (const long long key : keys) {
            VALUETYPE type = static_cast<VALUETYPE>(-1);
            if (!own->readValue(key, type, bytes)) {
                continue;  // erased since the keys were taken
            }
            rc = visit(key, type);
            if (rc != ALDRIX_OK) {
                return rc;
            }
        }
        return ALDRIX_OK;
    }
    IIntBundleKeyList* rawList = nullptr;
    ErrorCode rc = bundle->getBundleKeyList(&rawList);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (rawList == nullptr) {
        return ERR_GENERAL;
    }
    ALDRIX_PTR(IIntBundleKeyList, IIntBundleKeyList) list(rawList);
    for (size_t i = 0; i < list->getCount(); ++i) {
        long long key = 0;
        rc = list->getKeyByIndex(i, key);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        VALUETYPE type = static_cast<VALUETYPE>(-1);
        rc = bundle->getBundleValueType(key, type);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (static_cast<int>(type) == -1) {
            continue;  // erased since the key list was taken
        }
        bool gone = false;
        rc = bundlejson::readStoredValue(bundle, key, type, bytes, gone);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (gone) {
            continue;
        }
        rc = visit(key, type);
        if (rc != ALDRIX_OK) {
            return rc;
        }
    }
    return ALDRIX_OK;
}

ErrorCode CIntDataBundleSerializerImpl::_walkIntoJson(
    const IAldrixUser* user, IIntDataBundleBase* bundle, ISafeJsonValue* doc,
    const IntBundleSerializeControl* control) const {
    return _walk(
        bundle, control,
        [&](const std::string& name, VALUETYPE type, const unsigned char* data, size_t length,
            JsonValueType kind) { _addValueToJson(user, doc, name, type, data, length, kind); },
        nullptr);
}

ErrorCode CIntDataBundleSerializerImpl::toJson(const IAldrixUser* user,
                                               const IIntDataBundleBase* bundle,
                                               ISafeJsonValue** json,
                                               const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || json == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr || m_template == nullptr) {
            return ERR_NO_INTERFACE;
        }
        JsonPtr doc;
        ErrorCode rc = m_factory->createValue(*m_template, doc.receive());
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (!doc) {
            return ERR_GENERAL;
        }
        Json::Value* root = encoding::json::jsonNodeOf(doc.get());
        if (root != nullptr && control == nullptr) {
            // The document is the framework's own and nothing of the caller's runs while it
            // is filled, so the bundle is read in place. The entries go into the tree in the
            // order of their names: each lands next to the one before, and the tree's nodes
            // lie in memory in the order it is later read and freed in.
            std::vector<Json::Value> entries;
            std::vector<NamedEntry> names;
            std::string nameBytes;
            size_t count = 0;
            if (const_cast<IIntDataBundleBase*>(bundle)->getBundleValueCount(count) == ALDRIX_OK) {
                entries.reserve(count);
                names.reserve(count);
                nameBytes.reserve(count * 8);
            }
            uint64_t stamp = 0;
            rc = _walk(
                const_cast<IIntDataBundleBase*>(bundle), nullptr,
                [&](const std::string& name, VALUETYPE type, const unsigned char* data,
                    size_t length, JsonValueType kind) {
                    Json::Value value;
                    if (_entryNode(type, data, length, kind, value)) {
                        names.push_back(NamedEntry{namePrefix(name), nameBytes.size(), name.size(),
                                                   entries.size()});
                        nameBytes += name;
                        entries.emplace_back();
                        bundlejson::makeNodeEntry(type, std::move(value), entries.back());
                    }
                },
                &stamp);
            if (rc != ALDRIX_OK) {
                return rc;
            }
            auto nameOf = [&](const NamedEntry& e) {
                return std::string_view(nameBytes).substr(e.nameOffset, e.nameLength);
            };
            // Stable: a later entry of a name comes after an earlier one and replaces it.
            std::stable_sort(names.begin(), names.end(),
                             [&](const NamedEntry& x, const NamedEntry& y) {
                                 if (x.prefix != y.prefix) {
                                     return x.prefix < y.prefix;
                                 }
                                 return nameOf(x) < nameOf(y);
                             });
            for (const NamedEntry& e : names) {
                const std::string_view name = nameOf(e);
                (*root)[std::string(name)].swap(entries[e.entry]);
            }
            *json = doc.detach();
            return ALDRIX_OK;
        }
        rc = _walkIntoJson(user, const_cast<IIntDataBundleBase*>(bundle), doc.get(), control);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *json = doc.detach();
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleSerializerImpl::insertToJson(
    const IAldrixUser* user, const IIntDataBundleBase* bundle, ISafeJsonValue* target,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || target == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr) {
            return ERR_NO_INTERFACE;
        }
        return _walkIntoJson(user, const_cast<IIntDataBundleBase*>(bundle), target, control);
    });
}

ErrorCode CIntDataBundleSerializerImpl::toJsonString(
    const IAldrixUser* user, const IIntDataBundleBase* bundle, char* buffer, size_t* length,
    const IntBundleSerializeControl* control) const {
    if (user == nullptr || bundle == nullptr || length == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        if (m_factory == nullptr || m_template == nullptr) {
            return ERR_NO_INTERFACE;
        }
        // A caller asks for the length first, then for the text of the same contents: the
        // text made for the first call is kept for the second (per thread, one bundle).
        thread_local WrittenText t_written;
        auto* base = const_cast<IIntDataBundleBase*>(bundle);
        auto* own = control == nullptr ? dynamic_cast<CIntDataBundleImpl*>(base) : nullptr;
        const bool kept = own != nullptr && t_written.bundle == own && t_written.stamp != 0 &&
                          t_written.stamp == own->contentStamp();
        if (!kept) {
            t_written = WrittenText{};
            // Written straight from the bundle: the same text as the compact form of toJson's
            // document, without building that document.
            TextDocument& doc = t_written.doc;
            size_t count = 0;
            if (base->getBundleValueCount(count) == ALDRIX_OK) {
                doc.reserve(count);
            }
            uint64_t stamp = 0;
            const ErrorCode rc = _walk(
                base, control,
                [&](const std::string& name, VALUETYPE type, const unsigned char* data, size_t size,
                    JsonValueType kind) {
                    doc.beginMember(name);
                    if (_entryText(type, data, size, kind, doc.text())) {
                        doc.endMember();
                    } else {
                        doc.dropMember();
                    }
                },
                &stamp);
            if (rc != ALDRIX_OK) {
                t_written = WrittenText{};
                return rc;
            }
            doc.finish();
            t_written.bundle = own;
            t_written.stamp = own != nullptr ? stamp : 0;
        }
        const TextDocument& doc = t_written.doc;
        if (buffer == nullptr || *length < doc.size() + 1) {
            *length = doc.size() + 1;
            if (t_written.stamp == 0) {
                t_written = WrittenText{};
            }
            return ERR_BUFFER_TOO_SMALL;
        }
        doc.writeTo(buffer);
        t_written = WrittenText{};
        return ALDRIX_OK;
    });
}

ErrorCode CIntDataBundleSerializerImpl::fromJson(const IAldrixUser* user,
                                                 const ISafeJsonValue* json,
                                                 IIntDataBundle** bundle) const {
    if (user == nullptr || json == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return bundlejson::bundleFromJson<CIntDataBundleImpl,
                                          ALDRIX_PTR(IIntDataBundle, IIntDataBundle), long long>(
            json, ALDRIXInterface_IIntDataBundle, bundle, parseKeyName);
    });
}

ErrorCode CIntDataBundleSerializerImpl::fromJsonString(const IAldrixUser* user, const char* text,
                                                       IIntDataBundle** bundle) const {
    if (user == nullptr || text == nullptr || bundle == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        // Text in the form this serializer writes is read in one pass; any other text, and
        // text this pass does not take on, the general way (which gives the same bundle).
        if (m_reader != nullptr) {
            ALDRIX_PTR(IIntDataBundle, IIntDataBundle) made;
            if (bundlejson::newBundle<CIntDataBundleImpl>(ALDRIXInterface_IIntDataBundle, made) ==
                    ALDRIX_OK &&
                bundlejson::readCommonIntBundleText(text, *made.get())) {
                *bundle = made.detach();
                return ALDRIX_OK;
            }
        }
        JsonPtr json;
        ErrorCode rc = m_reader != nullptr
                           ? m_reader->loadFromJsonString(user, text, json.receive())
                           : ERR_NO_INTERFACE;
        if (rc != ALDRIX_OK || !json) {
            ALDRIX_LOG_ERROR << "反序列化json字符串失败, code: [" << std::hex << ERR_GENERAL << "]";
            return ERR_GENERAL;
        }
        return fromJson(user, json.get(), bundle);
    });
}

}  // namespace Aldrix
