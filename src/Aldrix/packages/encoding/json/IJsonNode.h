// The JsonCpp node behind a JSON value that this framework made, for the framework's own
// packages that build, store and read whole documents (bundles, settings, the content store)
// node by node instead of through one interface call per value. A value made by another
// module (another copy of this library) has none: callers fall back to the value's interface.
#pragma once

#include <json/json.h>

#include "ISafeJson.h"

namespace Aldrix {
namespace encoding {
namespace json {

// Answered by every value object of the framework's JSON objects.
class IJsonNodeAccess {
public:
    virtual Json::Value* jsonNode() const = 0;

protected:
    ~IJsonNodeAccess() = default;
};

// The node behind `value`; null for the null value and for objects made elsewhere.
inline Json::Value* jsonNodeOf(const ISafeJsonValue* value) {
    const auto* access = dynamic_cast<const IJsonNodeAccess*>(value);
    return access != nullptr ? access->jsonNode() : nullptr;
}

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
