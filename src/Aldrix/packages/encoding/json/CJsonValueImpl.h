// The three JSON value classes: the root (owns a tree), the sub-value (a view of one node of
// a tree) and the process-wide null value.
#pragma once

#include <json/json.h>

#include <memory>
#include <vector>

#include "AldrixObject.h"
#include "ISafeJson.h"
#include "packages/encoding/json/IJsonNode.h"

namespace Aldrix {
namespace encoding {
namespace json {

// Everything a root and a sub-value share. kOwner selects the root's answers where the two
// differ (error writes on hand-out, and handing out null elements).
template <class C, bool kOwner>
class CJsonNodeValue : public CObjectBaseImpl<C, ISafeJsonValue>, public IJsonNodeAccess {
public:
    bool isNull() const override { return node().isNull(); }
    bool isBool() const override { return node().isBool(); }
    bool isInt() const override { return node().isInt(); }
    bool isInt64() const override { return node().isInt64(); }
    bool isUInt() const override { return node().isUInt(); }
    bool isUInt64() const override { return node().isUInt64(); }
    bool isIntegral() const override { return node().isIntegral(); }
    bool isDouble() const override { return node().isDouble(); }
    bool isNumeric() const override { return node().isNumeric(); }
    bool isString() const override { return node().isString(); }
    bool isArray() const override { return node().isArray(); }
    bool isObject() const override { return node().isObject(); }

    const char* asCString(ErrorCode* error) const override;
    bool asBool(bool defaultValue, ErrorCode* error) const override;
    float asFloat(float defaultValue, ErrorCode* error) const override;
    double asDouble(double defaultValue, ErrorCode* error) const override;
    int asInt(int defaultValue, ErrorCode* error) const override;
    unsigned int asUInt(unsigned int defaultValue, ErrorCode* error) const override;
    int64_t asInt64(int64_t defaultValue, ErrorCode* error) const override;
    uint64_t asUInt64(uint64_t defaultValue, ErrorCode* error) const override;

    bool isMember(const char* name, ErrorCode* error) const override;
    unsigned int size(ErrorCode* error) const override { return node().size(); }
    bool empty() const override { return node().empty(); }
    void clear() override;
    void resize(unsigned int count) override;
    bool isValidIndex(unsigned int index) const override { return index < node().size(); }

    ISafeJsonValue* append(const ISafeJsonValue& item, ErrorCode* error) override;
    ErrorCode swap(ISafeJsonValue& other) override;
    ErrorCode swapPayload(ISafeJsonValue& other) override;
    bool removeMember(const char* name, ISafeJsonValue** removed, ErrorCode* error) override;
    bool removeIndex(unsigned int index, ISafeJsonValue** removed, ErrorCode* error) override;
    JsonValueType type(ErrorCode* error) const override {
        return static_cast<JsonValueType>(node().type());
    }

    ISafeJsonValue* getValueByIndex(unsigned int index, ErrorCode* error) override;
    ISafeJsonValue* getValueByIndexNoInsert(unsigned int index, ErrorCode* error) override;
    ISafeJsonValue* getValueByName(const char* name, ErrorCode* error) override;
    ISafeJsonValue* getValueByNameNoInsert(const char* name, ErrorCode* error) override;
    ErrorCode getKeyNames(ISafeJsonKeyNameArray** out) const override;
    ErrorCode toStyledString(char* buffer, size_t* length) const override;
    bool isRefValue(ErrorCode* error) const override { return !kOwner; }
    ErrorCode toString(char* buffer, size_t* length) const override;

    // Sub-values go before the content they point into, newest first.
    void FinalRelease() override { releaseSubValues(); }

protected:
    CJsonNodeValue() = default;
    ~CJsonNodeValue() override { releaseSubValues(); }

    Json::Value& node() const { return *jsonNode(); }

private:
    // A new sub-value for `target`, held by this value; the null value when none can be made.
    ISafeJsonValue* handOut(Json::Value* target, ErrorCode* error);
    // Keeps removed content alive as long as this value and hands it out.
    ISafeJsonValue* handOutRemoved(Json::Value&& content, ErrorCode* error);
    void releaseSubValues();

    std::vector<ISafeJsonValue*> m_subValues;
    std::vector<std::unique_ptr<Json::Value>> m_removed;
};

// A root: owns its JSON tree; made by the factory and the reader with null content.
class CJsonValueImpl final : public CJsonNodeValue<CJsonValueImpl, true> {
public:
    CJsonValueImpl() = default;
    ~CJsonValueImpl() override = default;

    Json::Value* jsonNode() const override { return &m_content; }
    Json::Value& content() { return m_content; }

    // A new root with null content and one reference, as ISafeJsonValue; 0xE0010002 when it
    // cannot be made.
    static ErrorCode createRoot(CJsonValueImpl** root);

private:
    mutable Json::Value m_content;
};

// A view of one node inside a tree it does not own.
class CJsonValueRefImpl final : public CJsonNodeValue<CJsonValueRefImpl, false> {
public:
    explicit CJsonValueRefImpl(Json::Value* node) : m_node(node) {}
    ~CJsonValueRefImpl() override = default;

    Json::Value* jsonNode() const override { return m_node; }

private:
    Json::Value* m_node;
};

// The null value: stands for every missing value, never freed, shared by all threads.
class NullSafeJsonValue final : public CObjectBaseImpl<NullSafeJsonValue, ISafeJsonValue>,
                                public singleton_object {
public:
    // The single instance, made on first use; never null, never freed.
    static NullSafeJsonValue* instance();
    // The instance as the interface callers receive.
    static ISafeJsonValue* get();

    bool isNull() const override { return true; }
    bool isBool() const override { return false; }
    bool isInt() const override { return false; }
    bool isInt64() const override { return false; }
    bool isUInt() const override { return false; }
    bool isUInt64() const override { return false; }
    bool isIntegral() const override { return false; }
    bool isDouble() const override { return false; }
    bool isNumeric() const override { return false; }
    bool isString() const override { return false; }
    bool isArray() const override { return false; }
    bool isObject() const override { return false; }

    const char* asCString(ErrorCode*) const override { return nullptr; }
    bool asBool(bool, ErrorCode*) const override { return false; }
    float asFloat(float, ErrorCode*) const override { return 0; }
    double asDouble(double, ErrorCode*) const override { return 0; }
    int asInt(int, ErrorCode*) const override { return 0; }
    unsigned int asUInt(unsigned int, ErrorCode*) const override { return 0; }
    int64_t asInt64(int64_t, ErrorCode*) const override { return 0; }
    uint64_t asUInt64(uint64_t, ErrorCode*) const override { return 0; }

    bool isMember(const char*, ErrorCode*) const override { return false; }
    unsigned int size(ErrorCode*) const override { return 0; }
    bool empty() const override { return true; }
    void clear() override {}
    void resize(unsigned int) override {}
    bool isValidIndex(unsigned int) const override { return false; }

    ISafeJsonValue* append(const ISafeJsonValue&, ErrorCode*) override { return this; }
    ErrorCode swap(ISafeJsonValue&) override { return ERR_NOT_IMPL; }
    ErrorCode swapPayload(ISafeJsonValue&) override { return ERR_NOT_IMPL; }
    bool removeMember(const char*, ISafeJsonValue**, ErrorCode*) override { return false; }
    bool removeIndex(unsigned int, ISafeJsonValue**, ErrorCode*) override { return false; }
    JsonValueType type(ErrorCode*) const override { return nullValue; }

    ISafeJsonValue* getValueByIndex(unsigned int, ErrorCode*) override { return this; }
    ISafeJsonValue* getValueByIndexNoInsert(unsigned int, ErrorCode*) override { return this; }
    ISafeJsonValue* getValueByName(const char*, ErrorCode*) override { return this; }
    ISafeJsonValue* getValueByNameNoInsert(const char*, ErrorCode*) override { return this; }
    ErrorCode getKeyNames(ISafeJsonKeyNameArray**) const override { return ERR_NOT_IMPL; }
    ErrorCode toStyledString(char*, size_t*) const override { return ERR_NOT_IMPL; }
    bool isRefValue(ErrorCode* error) const override {
        if (error != nullptr) {
            *error = ERR_NOT_IMPL;
        }
        return false;
    }
    ErrorCode toString(char*, size_t*) const override { return ERR_NOT_IMPL; }

    NullSafeJsonValue() = default;
    ~NullSafeJsonValue() override = default;
};

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
