// Where extracted items may land: item paths from an archive are outside input, so every
// name is checked, and files and directories are made beneath the target through directory
// descriptors without following any symbolic link. No link is ever created.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Aldrix {
namespace compress {

enum class ItemPathVerdict {
    kOk,      // the names to create beneath the target
    kEmpty,   // nothing to name (no path, or only "/" and "." parts after the first)
    kUnsafe,  // an absolute path, a ".." part, a NUL, or text that is not Unicode
};

// Splits an item path of `length` wide characters (as the engine reports it; "/" separates
// parts) into UTF-8 names. Empty and "." parts are dropped; every name left is neither
// empty, ".", "..", nor holds a "/" or NUL.
ItemPathVerdict splitItemPath(const wchar_t* path, size_t length, std::vector<std::string>* names);

// The same for UTF-8 text (used by the harness that checks the rule on any bytes).
ItemPathVerdict splitItemPathUtf8(const char* path, size_t length, std::vector<std::string>* names);

// Removes everything at `path` without following a link: a link or other non-directory is
// unlinked itself, a directory is emptied through descriptors and removed. Errors are ignored.
void removeTreeNoFollow(const std::string& path);

// Outcome of making an item beneath the target.
struct BeneathResult {
    int fd = -1;               // the opened file or directory, -1 on failure
    int parentFd = -1;         // the directory holding it (files only), -1 otherwise
    int error = 0;             // errno of the failure
    bool throughLink = false;  // a part of the path is a symbolic link: nothing was made
};

// Creates the directories `names` beneath `rootFd` (each when missing, mode 0755) and opens
// the last one. The caller closes what it gets.
BeneathResult makeDirectoryBeneath(int rootFd, const std::vector<std::string>& names);

// Creates the directories before the last name, then creates or truncates the last name as
// a regular file (read and write, mode 0755), never following a link at any part.
BeneathResult createFileBeneath(int rootFd, const std::vector<std::string>& names);

}  // namespace compress
}  // namespace Aldrix
