// Helpers for the bundle serializer tests: a user, owned JSON values and bundles, and a
// control that maps keys by a table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "IDataBundleSerializer.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/bundle/CDataBundleImpl.h"
#include "packages/aldrix/bundle/CIntDataBundleImpl.h"
#include "packages/encoding/json/CJsonObjects.h"

namespace Aldrix {
namespace test {

using encoding::json::ISafeJsonValue;
using encoding::json::JsonValueType;

// Owns one reference to an interface.
template <class I>
class Owned {
public:
    Owned() = default;
    explicit Owned(I* p) : m_p(p) {}
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    void reset() {
        if (m_p != nullptr) {
            m_p->release();
            m_p = nullptr;
        }
    }
    I** out() {
        reset();
        return &m_p;
    }
    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    I* m_p = nullptr;
};

using SafeJson = Owned<ISafeJsonValue>;

// A user of the framework for the operations that ask for one.
class UserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CAldrix::instance()->createAldrixUser("tester", "tester", m_user.out()),
                  ALDRIX_OK);
    }
    const IAldrixUser* user() const { return m_user.get(); }

private:
    Owned<IAldrixUser> m_user;
};

inline void parseInto(const std::string& text, SafeJson& out) {
    static const char token = 0;
    const auto* anyUser = reinterpret_cast<const IAldrixUser*>(&token);
    ASSERT_EQ(encoding::json::CJsonReaderImpl::instance()->loadFromJsonString(anyUser, text.c_str(),
                                                                              out.out()),
              ALDRIX_OK)
        << text;
}

// The compact text of a value, without its final line feed.
inline std::string textOf(const ISafeJsonValue* v) {
    size_t len = 0;
    if (v->toString(nullptr, &len) != ERR_BUFFER_TOO_SMALL) {
        return std::string();
    }
    std::vector<char> buf(len);
    EXPECT_EQ(v->toString(buf.data(), &len), ALDRIX_OK);
    std::string text(buf.data());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

template <class C, class I>
I* newBundle(const char* id) {
    IAldrixUnknown* unk = nullptr;
    EXPECT_EQ(C::InternalCreateInstance(&unk), ALDRIX_OK);
    void* p = nullptr;
    EXPECT_EQ(unk->queryInterface(id, &p), ALDRIX_OK);
    unk->release();
    return static_cast<I*>(p);
}

inline IDataBundle* newDataBundle() {
    return newBundle<CDataBundleImpl, IDataBundle>("IDataBundle");
}
inline IIntDataBundle* newIntBundle() {
    return newBundle<CIntDataBundleImpl, IIntDataBundle>("IIntDataBundle");
}

// The stored bytes of a value (empty when it cannot be read as `type`).
template <class Bundle, class Key>
std::string storedBytes(Bundle* bundle, Key key, VALUETYPE type) {
    size_t len = 0;
    if (bundle->getBundleValue(key, type, nullptr, &len) != ERR_BUFFER_TOO_SMALL) {
        return std::string();
    }
    std::string bytes(len, '\0');
    EXPECT_EQ(bundle->getBundleValue(key, type, reinterpret_cast<unsigned char*>(&bytes[0]), &len),
              ALDRIX_OK);
    return bytes;
}

template <class T>
std::string bytesOf(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

inline size_t countOf(IDataBundleBase* b) {
    size_t n = 0;
    EXPECT_EQ(b->getBundleValueCount(n), ALDRIX_OK);
    return n;
}
inline size_t countOf(IIntDataBundleBase* b) {
    size_t n = 0;
    EXPECT_EQ(b->getBundleValueCount(n), ALDRIX_OK);
    return n;
}

// Writes `name` into the control's buffer by its protocol.
inline ErrorCode answerName(const std::string& name, char* buffer, size_t* size) {
    if (name.size() + 1 > *size) {
        *size = name.size() + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return ALDRIX_OK;
}

}  // namespace test
}  // namespace Aldrix
