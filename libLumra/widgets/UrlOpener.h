// The one way the user interface opens a link: the configured opener program, started without
// a shell with the link as its only argument, as the console user. Only web links are opened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "AldrixDefs.h"

namespace lumra {

// The calls that move the opener's process to the console user. They run in the forked child,
// so each must be async-signal-safe (plain system calls).
struct PrivilegeDropCalls {
    int (*setGroups)(size_t count, const gid_t* groups);
    int (*setGid)(gid_t gid);
    int (*setUid)(uid_t uid);
};
// The system's calls.
const PrivilegeDropCalls& systemPrivilegeDrop();

struct UrlOpenOptions {
    std::string opener;                        // absolute path of the program handed the link
    uint32_t uid = 0;                          // the user it runs as
    const PrivilegeDropCalls* drop = nullptr;  // null: the system's
    // Called once on a thread of its own with the opener's wait status, after it was reaped.
    std::function<void(int status)> onExit;
};

// Where the opener path is configured: settings section "lumra", key "ui.link.opener".
inline constexpr char kOpenerSection[] = "lumra";
inline constexpr char kOpenerKey[] = "ui.link.opener";
inline constexpr char kDefaultOpener[] = "/usr/bin/xdg-open";
// Where the product's applications are installed: same section, key "ui.applications.root".
inline constexpr char kApplicationsRootKey[] = "ui.applications.root";
inline constexpr char kDefaultApplicationsRoot[] = "/Applications/";

// Whether `url` is a web link: it begins with "http://" or "https://", in any case.
bool isOpenableLink(const std::string& url);

// Starts `options.opener` with `url` unchanged as its only argument, as user `options.uid`
// (its groups, home, name and the graphical session's variables of this process), and returns
// at once; the child is reaped in the background. The child changes groups, group and user,
// each checked, and ends with 127 without running anything when one fails.
// 0 started; 0xE0010004 not a web link, or an opener path that is not absolute (nothing
// started); 0xE0010013 user 0 or a user without an account; errno of fork.
Aldrix::ErrorCode openUrlAs(const std::string& url, const UrlOpenOptions& options);

// Starts `options.opener` with `address` unchanged as its only argument as this process's own
// user (options.uid and options.drop are not used), and returns at once; the child is reaped
// in the background. For the fixed addresses of the system's settings panes, which are not web
// links. 0 started; 0xE0010004 empty address or an opener path that is not absolute; errno of
// fork.
Aldrix::ErrorCode openAddressAsSelf(const std::string& address, const UrlOpenOptions& options);

// openUrlAs with the configured opener (kDefaultOpener when none is set) as the console user
// the executor recorded; a link that is not a web link is logged and not opened.
Aldrix::ErrorCode openUrlAsConsoleUser(const std::string& url);

}  // namespace lumra
