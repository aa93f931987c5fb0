#include "ProtectionPassword.h"

#include <string.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Quorvex::protection {

using Aldrix::ErrorCode;

namespace {

constexpr int kLevelTrace = 10;
constexpr size_t kFirstReadSize = 1024;

struct Member {
    const char* switchKey;
    const char* hashKey;
    const char* name;  // as the result line names the member
};

Member memberOf(Protection which) {
    return which == Protection::Exit ? Member{kExitSwitchKey, kExitHashKey, "退出"}
                                     : Member{kUninstallSwitchKey, kUninstallHashKey, "卸载"};
}

// The lower-case hexadecimal digest of `text`, or empty.
std::string hexDigest(Aldrix::crypto::IDigest* digest, const Aldrix::IAldrixUser* user,
                      const std::string& text, Aldrix::crypto::_DIGEST_TYPE type) {
    Aldrix::crypto::_HashDataStringA out{};
    // A digest of nothing is still a digest: an empty password with empty salts would be the
    // only such text, and the service refuses a length of 0.
    static const unsigned char kNothing = 0;
    const unsigned char* data =
        text.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(text.data());
    const ErrorCode rc = digest->digestStringAFromBuffer(user, data, text.size(), type, false, out);
    std::string hex = rc == 0 ? std::string(out.data) : std::string();
    explicit_bzero(out.data, sizeof(out.data));
    return hex;
}

}  // namespace

void wipeText(std::string& text) {
    if (!text.empty()) {
        explicit_bzero(&text[0], text.size());
    }
    text.clear();
}

bool hashPrefixMatches(const std::string& stored, const std::string& computed) {
    if (stored.size() < kComparedLength || computed.size() < kComparedLength) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < kComparedLength; ++i) {
        difference |= static_cast<unsigned char>(stored[i] ^ computed[i]);
    }
    return difference == 0;
}

PasswordSalts ProtectionCheck::salts() const {
    PasswordSalts salts;
    if (m_store == nullptr) {
        return salts;
    }
    auto read = [&](const char* key, std::string& piece) {
        std::string value =
            m_store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, std::string());
        if (!value.empty()) {
            piece = std::move(value);
        }
    };
    read(kSaltHeadKey, salts.head);
    read(kSaltMiddleKey, salts.middle);
    read(kSaltTailKey, salts.tail);
    return salts;
}

std::string ProtectionCheck::passwordHash(const char* password, const PasswordSalts& salts) const {
    if (m_digest == nullptr || password == nullptr) {
        return std::string();
    }
    std::string salted = salts.head + password + salts.middle;
    std::string first = hexDigest(m_digest, m_user, salted, Aldrix::crypto::DIGEST_TYPE_SHA256);
    wipeText(salted);
    if (first.empty()) {
        return std::string();
    }
    std::string chained = first + salts.tail;
    wipeText(first);
    std::string second = hexDigest(m_digest, m_user, chained, Aldrix::crypto::DIGEST_TYPE_SHA1);
    wipeText(chained);
    return second;
}

bool ProtectionCheck::_switchOn(const char* key) const {
    if (m_store == nullptr) {
        return true;
    }
    std::vector<unsigned char> buffer(kFirstReadSize, 0);
    size_t length = buffer.size();
    ErrorCode rc = m_store->getBundleValue(key, Aldrix::VT_INT32, buffer.data(), &length);
    if (rc == Aldrix::ERR_BUFFER_TOO_SMALL && length > 0) {
        buffer.assign(length, 0);
        size_t again = buffer.size();
        rc = m_store->getBundleValue(key, Aldrix::VT_INT32, buffer.data(), &again);
        length = again;
    }
    if (rc == Aldrix::ERR_KEY_NOT_FOUND) {
        return false;
    }
    if (rc != 0) {
        // Unreadable is not the same as switched off.
        return true;
    }
    unsigned char four[sizeof(int32_t)] = {};
    std::memcpy(four, buffer.data(), length < sizeof(four) ? length : sizeof(four));
    int32_t value = 0;
    std::memcpy(&value, four, sizeof(value));
    return value != 0;
}

bool ProtectionCheck::verify(Protection which, const char* password) const {
    const Member member = memberOf(which);
    if (m_store != nullptr) {
        m_store->openStrorage(kSection);
    }
    if (!_switchOn(member.switchKey)) {
        return true;
    }
    if (password == nullptr) {
        return false;
    }
    std::string stored = m_store != nullptr
                             ? m_store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(
                                   member.hashKey, std::string())
                             : std::string();
    std::string computed = passwordHash(password, salts());
    const bool matches = !computed.empty() && hashPrefixMatches(stored, computed);
    wipeText(computed);
    wipeText(stored);
    _log(kLevelTrace, std::string("输入的") + member.name + "密码与当前" + member.name + "密码" +
                          (matches ? "匹配" : "不匹配"));
    return matches;
}

void ProtectionCheck::_log(int level, const std::string& line) const {
    if (m_log != nullptr) {
        m_log(level, line);
    }
}

}  // namespace Quorvex::protection
