// Helpers for the JSON object tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ISafeJson.h"
#include "packages/encoding/json/CJsonObjects.h"
#include "packages/encoding/json/CJsonValueImpl.h"

namespace Aldrix {
namespace encoding {
namespace json {
namespace test {

// The reader and writer want a user but never look at it.
inline const IAldrixUser* anyUser() {
    static const char token = 0;
    return reinterpret_cast<const IAldrixUser*>(&token);
}

// Parses `text` into a new root (owned by the caller); fails the test when it cannot.
inline ISafeJsonValue* parse(const std::string& text) {
    ISafeJsonValue* root = nullptr;
    EXPECT_EQ(CJsonReaderImpl::instance()->loadFromJsonString(anyUser(), text.c_str(), &root),
              ALDRIX_OK)
        << text;
    return root;
}

inline ISafeJsonValueFactory* factory() {
    return CJsonValueFactoryImpl::instance();
}

// The compact text of a value (empty when it has none).
inline std::string textOf(const ISafeJsonValue* v) {
    size_t len = 0;
    if (v->toString(nullptr, &len) != ERR_BUFFER_TOO_SMALL) {
        return std::string();
    }
    std::vector<char> buf(len);
    EXPECT_EQ(v->toString(buf.data(), &len), ALDRIX_OK);
    return std::string(buf.data(), len - 1);
}

}  // namespace test
}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
