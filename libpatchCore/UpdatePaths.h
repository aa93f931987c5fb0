// Where texts from the server may put files: the checks every name and directory of a run
// passes, when the index is read and again before a file is moved.
#pragma once

#include <string>

namespace update {

// A channel name or batch used as a directory name: one plain piece, nothing that climbs.
bool isPlainSegment(const std::string& text);
// A file name from the server: exactly one path component.
bool isFileName(const std::string& text);
// An absolute directory text without ".", ".." or empty pieces (a trailing "/" allowed) that
// lies below `root` (itself absolute, ending in "/").
bool isBelow(const std::string& dir, const std::string& root);
// A target (directory + name) that isBelow `root` and whose name isFileName.
bool isTargetBelow(const std::string& directory, const std::string& name, const std::string& root);
// Why an update may put no file `name` into `dir` (which isBelow `installDir`; `name`
// isFileName): a text naming the area or the file, or null when the file may go there. An
// empty `name` asks about the directory alone. `updateDir` is the update core's own state.
const char* refusedUpdateArea(const std::string& dir, const std::string& name,
                              const std::string& installDir, const std::string& updateDir);

}  // namespace update
