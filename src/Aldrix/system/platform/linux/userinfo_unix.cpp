// User records through the re-entrant lookups, so any thread may ask at any time.
#include <unistd.h>

#include <cerrno>

#include "system/userinfo.h"
#include "system/userinfo_internal.h"

namespace sys {
namespace detail {

template <class Lookup>
bool PasswdRecord::lookup(Lookup call) {
    m_found = false;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    // Records with long fields need more room than the hint; give up past 1 MiB.
    while (size <= (1u << 20)) {
        m_storage.resize(size);
        passwd* result = nullptr;
        const int rc = call(&m_pw, m_storage.data(), m_storage.size(), &result);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        m_found = rc == 0 && result != nullptr;
        return m_found;
    }
    return false;
}

bool PasswdRecord::lookupByName(const char* name) {
    if (name == nullptr) {
        m_found = false;
        return false;
    }
    return lookup([name](passwd* pw, char* buf, size_t len, passwd** result) {
        return getpwnam_r(name, pw, buf, len, result);
    });
}

bool PasswdRecord::lookupByUid(uid_t uid) {
    return lookup([uid](passwd* pw, char* buf, size_t len, passwd** result) {
        return getpwuid_r(uid, pw, buf, len, result);
    });
}

}  // namespace detail

int64_t getActiveUserID_inl() {
    LowNumOutput uid;
    if (getActiveUserInfo(nullptr, &uid, nullptr) != 0 || uid.error != 0) {
        return -1;
    }
    return uid.value;
}

std::string getActiveUserName_inl() {
    char buf[256] = {0};
    LowStrOutput name{buf, sizeof(buf), 0};
    if (getActiveUserInfo(&name, nullptr, nullptr) != 0 || name.error != 0) {
        return std::string();
    }
    return std::string(buf);
}

namespace unix {

ErrorCode getUserInfo(const passwd* record, LowNumOutput* uid, LowNumOutput* gid,
                      LowStrOutput* name, LowStrOutput* homeDir, LowStrOutput* passwordField,
                      LowNumOutput* changeTime, LowNumOutput* expireTime) {
    if (record == nullptr) {
        for (LowNumOutput* h : {uid, gid, changeTime, expireTime}) {
            setNumError(h, Aldrix::ERR_GONE);
        }
        for (LowStrOutput* h : {name, homeDir, passwordField}) {
            setStrError(h, Aldrix::ERR_GONE);
        }
        return Aldrix::ERR_GONE;
    }
    setNumOutput(uid, static_cast<int64_t>(static_cast<uint32_t>(record->pw_uid)));
    setNumOutput(gid, static_cast<int64_t>(static_cast<uint32_t>(record->pw_gid)));
    if (record->pw_name != nullptr) {
        setStrOutput(name, record->pw_name);
    }
    if (record->pw_dir != nullptr) {
        setStrOutput(homeDir, record->pw_dir);
    }
    if (record->pw_passwd != nullptr) {
        setStrOutput(passwordField, record->pw_passwd);
    }
    // This user database keeps neither a password change time nor an account expiry.
    setNumOutput(changeTime, 0);
    setNumOutput(expireTime, 0);
    return 0;
}

ErrorCode getUserInfoByName(const char* name, LowNumOutput* uid, LowNumOutput* gid,
                            LowStrOutput* homeDir, LowStrOutput* passwordField,
                            LowNumOutput* changeTime, LowNumOutput* expireTime,
                            const passwd* record) {
    detail::PasswdRecord found;
    if (record == nullptr && found.lookupByName(name)) {
        record = found.get();
    }
    return getUserInfo(record, uid, gid, nullptr, homeDir, passwordField, changeTime, expireTime);
}

ErrorCode getUserInfoByUid(uint32_t uid, LowStrOutput* name, LowNumOutput* gid,
                           LowStrOutput* homeDir, LowStrOutput* passwordField,
                           LowNumOutput* changeTime, LowNumOutput* expireTime,
                           const passwd* record) {
    detail::PasswdRecord found;
    if (record == nullptr && found.lookupByUid(static_cast<uid_t>(uid))) {
        record = found.get();
    }
    return getUserInfo(record, nullptr, gid, name, homeDir, passwordField, changeTime, expireTime);
}

}  // namespace unix
}  // namespace sys
