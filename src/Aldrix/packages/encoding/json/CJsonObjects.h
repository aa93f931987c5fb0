// The JSON factory, reader and compact writer.
#pragma once

#include "AldrixObject.h"
#include "ISafeJson.h"
#include "system/jsontext.h"

namespace Aldrix {
namespace encoding {
namespace json {

// Makes roots from plain values; one per process.
class CJsonValueFactoryImpl final
    : public CObjectBaseImpl<CJsonValueFactoryImpl, ISafeJsonValueFactory>,
      public singleton_object {
public:
    ErrorCode createBoolValue(bool value, ISafeJsonValue** out) override;
    ErrorCode createIntValue(int value, ISafeJsonValue** out) override;
    ErrorCode createUintValue(unsigned int value, ISafeJsonValue** out) override;
    ErrorCode createInt64Value(int64_t value, ISafeJsonValue** out) override;
    ErrorCode createUint64Value(uint64_t value, ISafeJsonValue** out) override;
    ErrorCode createDoubleValue(double value, ISafeJsonValue** out) override;
    ErrorCode createStringValue(const char* value, ISafeJsonValue** out) override;
    ErrorCode createNullValue(ISafeJsonValue** out) override;
    ErrorCode createValue(ISafeJsonValue& source, ISafeJsonValue** out) override;
};

// Parses files and texts into roots; one per process, no state.
class CJsonReaderImpl final : public CObjectBaseImpl<CJsonReaderImpl, ISafeJsonReader>,
                              public singleton_object {
public:
    ErrorCode loadFromFile(const IAldrixUser* user, const char* path, ISafeJsonValue** out,
                           JsonFileType type) override;
    ErrorCode loadFromJsonString(const IAldrixUser* user, const char* text,
                                 ISafeJsonValue** out) override;
};

// Compact text with three one-way switches; a new one per creation.
class CJsonWriterImpl final : public CObjectBaseImpl<CJsonWriterImpl, ISafeJsonFastWriter> {
public:
    ErrorCode writeToString(const IAldrixUser* user, const ISafeJsonValue* value, char* buffer,
                            size_t* length) override;
    ErrorCode writeToFile(const IAldrixUser* user, const ISafeJsonValue* value,
                          const char* path) override;
    void enableYAMLCompatibility() override { m_options.yamlCompatible = true; }
    void dropNullPlaceholders() override { m_options.dropNull = true; }
    void omitEndingLineFeed() override { m_options.omitEndingLineFeed = true; }

private:
    // The text of `value` into `text`; the null value's refusal or 0xE0010000.
    ErrorCode makeText(const ISafeJsonValue* value, std::string& text);

    sys::json::CompactTextOptions m_options;
    // Reused between calls, as one writer serves one thread at a time.
    std::string m_text;
};

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
