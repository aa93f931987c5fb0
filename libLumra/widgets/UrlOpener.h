// The one way the user interface starts anything on the console user's display: the configured
// link opener (or a program of the maker), started without a shell, as the console user, after
// a checked change of groups, group and user. Nothing is started there as this process's user.
// Only web links come from outside; the other addresses are the fixed ones of the code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Who a started program runs as, and who hears of its end.
struct RunAsOptions {
    uint32_t uid = 0;                          // the user it runs as; never 0
    const PrivilegeDropCalls* drop = nullptr;  // null: the system's
    // Called once on a thread of its own with the program's wait status, after it was reaped.
    std::function<void(int status)> onExit;
};

struct UrlOpenOptions : RunAsOptions {
    std::string opener;  // absolute path of the program handed the link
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

// Starts `program` with `args` (each unchanged, one argument each) as user `options.uid` (its
// groups, home, name and the graphical session's variables of this process), and returns at
// once; the child is reaped in the background. The child changes groups, group and user, each
// checked, and ends with 127 without running anything when one fails.
// 0 started; 0xE0010004 a program path that is not absolute; 0xE0010013 user 0 or a user
// without an account (nothing started); errno of fork.
Aldrix::ErrorCode runProgramAs(const std::string& program, const std::vector<std::string>& args,
                               const RunAsOptions& options);

// runProgramAs of `options.opener` with `url` as its only argument. 0xE0010004 also when `url`
// is not a web link.
Aldrix::ErrorCode openUrlAs(const std::string& url, const UrlOpenOptions& options);

// runProgramAs of `options.opener` with `address` as its only argument, for the fixed
// addresses of the system's settings panes, which are not web links. 0xE0010004 also for an
// empty address.
Aldrix::ErrorCode openAddressAs(const std::string& address, const UrlOpenOptions& options);

// The console user the executor recorded, with the configured opener (kDefaultOpener when none
// is set) and an end that is logged when the program failed.
UrlOpenOptions consoleUserOptions();

// openUrlAs as the console user; a link that is not a web link is logged and not opened.
Aldrix::ErrorCode openUrlAsConsoleUser(const std::string& url);

}  // namespace lumra
