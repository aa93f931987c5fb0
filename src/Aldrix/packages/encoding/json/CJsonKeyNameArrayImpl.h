// The member names handed out by ISafeJsonValue::getKeyNames.
#pragma once

#include <string>
#include <vector>

#include "AldrixObject.h"
#include "ISafeJson.h"

namespace Aldrix {
namespace encoding {
namespace json {

class CJsonKeyNameArrayImpl final
    : public CObjectBaseImpl<CJsonKeyNameArrayImpl, ISafeJsonKeyNameArray> {
public:
    // A new, empty array with one reference; 0xE0010002 when it cannot be made.
    static ErrorCode create(CJsonKeyNameArrayImpl** out);

    size_t size() const override { return m_names.size(); }
    ErrorCode getKey(size_t index, char* buffer, size_t* length) const override;

    // Appends a name; an empty one is skipped. 0xE0010003 when memory runs out.
    ErrorCode push(const char* name, size_t length);

private:
    std::vector<std::string> m_names;
};

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
