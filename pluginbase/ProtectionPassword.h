// The administrator's exit and uninstall protection as both plug-ins see it: four values of
// the settings section "plugbase" (written by the task plug-in from the "base" strategy, read
// by the display plug-in before an exit or an uninstallation), and the check of a typed
// password against the stored hash.
//
// The stored hash comes from the management server: the first 16 characters of
// SHA-1(hex SHA-256(head + password + middle) + tail), in lower-case hexadecimal. The three
// salt pieces are settings of the same section, so the agent and the server can change them
// together; without them the pieces of this build apply.
#pragma once

#include <string>

#include "ISettingStrorage.h"
#include "packages/crypto/digest/IDigest.h"

namespace Quorvex::protection {

inline constexpr char kSection[] = "plugbase";

// Switches: signed 32-bit, 0 off. Hashes: text, the terminating NUL stored with it.
inline constexpr char kUninstallSwitchKey[] = "8524b6d7-a162-4d29-a539-a57bf44cf13e";
inline constexpr char kUninstallHashKey[] = "d599ade4-10eb-4df6-8fcb-ebe11349a6be";
inline constexpr char kExitSwitchKey[] = "8524b6d7-a162-4d29-a539-a57bf44cf13f";
inline constexpr char kExitHashKey[] = "d599ade4-10eb-4df6-8fcb-ebe11349a6bf";

// The salt pieces: text values of the section; an absent or empty one takes its default.
inline constexpr char kSaltHeadKey[] = "protection.salt.head";
inline constexpr char kSaltMiddleKey[] = "protection.salt.middle";
inline constexpr char kSaltTailKey[] = "protection.salt.tail";
inline constexpr char kDefaultSaltHead[] = "3f7a9c2e-41d8";        // 13 characters
inline constexpr char kDefaultSaltMiddle[] = "b6e05-d2f8-a13c7e";  // 17
inline constexpr char kDefaultSaltTail[] = "9d4c-7f21e0a";         // 12

// How many leading characters of the hashes take part in the comparison.
inline constexpr size_t kComparedLength = 16;

struct PasswordSalts {
    std::string head = kDefaultSaltHead;
    std::string middle = kDefaultSaltMiddle;
    std::string tail = kDefaultSaltTail;
};

enum class Protection { Exit, Uninstall };

// One line of the caller's log module: level (10 trace, 35 error) and text.
using ProtectionLog = void (*)(int level, const std::string& line);

// The password checks of one settings store (bound to "plugbase" by every check) and one
// digest service; neither is owned, both must outlive the object. Reads happen on every call,
// so a strategy that changes the protection takes effect at the next check.
class ProtectionCheck {
public:
    ProtectionCheck(Aldrix::ISettingStrorage* store, Aldrix::crypto::IDigest* digest,
                    const Aldrix::IAldrixUser* user, ProtectionLog log)
        : m_store(store), m_digest(digest), m_user(user), m_log(log) {}

    // True when the protection is off (switch absent or 0), or when `password` (UTF-8) matches
    // the stored hash. Any other failure to read the switch counts as on, so a damaged store
    // never opens the protection. A null password asks only whether the protection is off.
    // Only "匹配" or "不匹配" is logged, never a hash; the caller wipes the typed text.
    bool verifyExitPassword(const char* password) const {
        return verify(Protection::Exit, password);
    }
    bool verifyUninstallPassword(const char* password) const {
        return verify(Protection::Uninstall, password);
    }
    bool verify(Protection which, const char* password) const;

    // The salt pieces the store holds now (defaults for absent or empty ones).
    PasswordSalts salts() const;

    // The hexadecimal SHA-1 of the salted scheme for `password` (40 characters), or empty when
    // the digest service fails. Intermediate texts are wiped.
    std::string passwordHash(const char* password, const PasswordSalts& salts) const;

private:
    bool _switchOn(const char* key) const;
    void _log(int level, const std::string& line) const;

    Aldrix::ISettingStrorage* m_store;
    Aldrix::crypto::IDigest* m_digest;
    const Aldrix::IAldrixUser* m_user;
    ProtectionLog m_log;
};

// Whether the first kComparedLength characters of `stored` and `computed` are equal, in time
// that does not depend on where they differ; false when either is shorter.
bool hashPrefixMatches(const std::string& stored, const std::string& computed);

// Overwrites the characters of `text` with zero bytes in a way the compiler keeps, then
// empties it.
void wipeText(std::string& text);

}  // namespace Quorvex::protection
