// One instruction as the plug-ins see it (a strategy section or a task), and the conversion of
// one JSON object into its bundle values.
#pragma once

#include <json/json.h>

#include <string>

#include "AldrixObject.h"
#include "IDataBundle.h"
#include "IPlugin.h"

namespace Quorvex {
namespace instruction {

// Values "instructionClass" takes.
inline constexpr int32_t kClassStrategy = 1;
inline constexpr int32_t kClassTask = 2;

class CInstructionDataImpl
    : public Aldrix::CObjectBaseImpl<CInstructionDataImpl, IInstructionData> {
public:
    // The inner bundle is made through `user` (none without one: every bundle operation then
    // answers 0xE0010000); a null or empty type is kept as "default".
    CInstructionDataImpl(const char* type, Aldrix::IAldrixUser* user);
    ~CInstructionDataImpl() override;

    // A new object with one reference ("IAldrixUnknown") in *out; 0xE0010004 for a null out.
    static Aldrix::ErrorCode InternalCreateInstance(Aldrix::IAldrixUnknown** out, const char*& type,
                                                    Aldrix::IAldrixUser* user);

    Aldrix::ErrorCode queryInterface(const char* name, void** out) override;

    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(const char* key) override;
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override;
    Aldrix::ErrorCode getType(char* buffer, unsigned long* length) override;

private:
    Aldrix::IDataBundle* m_inner = nullptr;
    std::string m_type;
};

// The conversion's own failure: the object (or a text inside it that holds JSON) nests deeper
// than the host reads.
inline constexpr Aldrix::ErrorCode kInstructionTooDeep = 0xE0010009;

// Builds a new instruction of `type` from the JSON object `object`, one reference in *out:
// every member by its JSON type (members of nested objects under "parent.member", texts inside
// nested objects that hold a JSON object or array expanded the same way, arrays as one text),
// each put without overwrite. 0xE0010004 for a null or empty type, a null out or a value that
// is not an object; 0xE0010000 when the object cannot be made; kInstructionTooDeep. Nothing is
// handed out on failure.
Aldrix::ErrorCode jsonObjectToInstruction(Aldrix::IAldrixUser* user, const Json::Value& object,
                                          const char* type, IInstructionData** out);

}  // namespace instruction
}  // namespace Quorvex
