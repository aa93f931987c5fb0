// Small readers of /proc shared by the process and host facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sys {
namespace procfs {

// Up to `limit` bytes of a file; false when it cannot be opened or read.
bool readFile(const std::string& path, size_t limit, std::string* out);

// The lines of a file up to `limit` bytes, read a piece at a time and handed to `visit` (without
// their newline) until it returns true; false when the file cannot be opened or read. A /proc
// file such as cpuinfo is made anew by each read, so a caller that wants an early line stops
// the kernel from making the rest.
bool visitLines(const std::string& path, size_t limit,
                const std::function<bool(const std::string& line)>& visit);

// Target of a symbolic link (a /proc link such as exe or cwd), without the " (deleted)" mark
// that the kernel adds for a replaced or removed file; false when it cannot be read.
bool readLink(const std::string& path, std::string* out);

// "btime" of /proc/stat: the boot time in Unix seconds, 0 when unknown.
int64_t bootTime();

}  // namespace procfs
}  // namespace sys
