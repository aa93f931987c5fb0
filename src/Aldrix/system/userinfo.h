// The console user, user records and the logon history.
#pragma once

#include <pwd.h>

#include <map>
#include <string>

#include "generic_buffers.h"
#include "lowoutput.h"

namespace sys {

// The name the console user has while the login window holds the console (user id 0).
inline constexpr char kLoginWindowName[] = "loginwindow";

// The user logged on at the console: name, user id and group id (all holders optional); the
// login window (a display manager's greeter) is user 0 named kLoginWindowName.
// Errors: 0xE00110DF (also in every given holder) when there is none.
ErrorCode getActiveUserInfo(LowStrOutput* name, LowNumOutput* uid, LowNumOutput* gid);
// The console user's id, or -1.
int64_t getActiveUserID_inl();
// The console user's name, or the empty text (also for a name of 256 bytes or more).
std::string getActiveUserName_inl();
// The file whose change announces a new console user (a watcher follows its directory).
std::string activeUserSourceFile();

namespace unix {

// Copies a user record into the given holders (password change and expiry times are 0 where
// the platform keeps none). Errors: 0xE0010020 (also in every given holder) without a record.
ErrorCode getUserInfo(const passwd* record, LowNumOutput* uid, LowNumOutput* gid,
                      LowStrOutput* name, LowStrOutput* homeDir, LowStrOutput* passwordField,
                      LowNumOutput* changeTime, LowNumOutput* expireTime);

// The record given, else the user database's record of `name`; see getUserInfo.
ErrorCode getUserInfoByName(const char* name, LowNumOutput* uid, LowNumOutput* gid,
                            LowStrOutput* homeDir, LowStrOutput* passwordField,
                            LowNumOutput* changeTime, LowNumOutput* expireTime,
                            const passwd* record = nullptr);

// The record given, else the user database's record of `uid`; see getUserInfo.
ErrorCode getUserInfoByUid(uint32_t uid, LowStrOutput* name, LowNumOutput* gid,
                           LowStrOutput* homeDir, LowStrOutput* passwordField,
                           LowNumOutput* changeTime, LowNumOutput* expireTime,
                           const passwd* record = nullptr);

}  // namespace unix

namespace mac {

// Slots of a user's logon token: Unix seconds, 0 when not seen.
enum LogonSlot : size_t {
    kLastLogon = 0,
    kLastLogoff = 1,
    kLastConsoleLogon = 2,
    kLastConsoleLogoff = 3,
};
using LogonInfoTokens = std::map<std::string, generic::Bytes<32>>;

// Reads the login history of the last 120 days, newest first, into the newest logon, logoff,
// console logon and console logoff of each user. With `limit` > 0 the reading ends once users
// with all four times settled have been met `limit` times.
LogonInfoTokens getUsersLogonInfoToken(size_t limit);

// The four times of one user (all holders optional), from `tokens` when given, else from the
// login history. Errors: 0xE0010020 (also in the holders) for an empty name; a user not in
// `tokens`, or without any record, gets 0xE0010020 in the holders and result 0.
ErrorCode getUserLastLogonTime(const char* name, LowNumOutput* lastLogon, LowNumOutput* lastLogoff,
                               LowNumOutput* lastConsoleLogon, LowNumOutput* lastConsoleLogoff,
                               const LogonInfoTokens* tokens = nullptr);

}  // namespace mac
}  // namespace sys
