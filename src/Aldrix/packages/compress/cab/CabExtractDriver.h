// The driver around libmspack's cabinet decompressor: finds the cabinets of a file, joins
// the sets they belong to, turns member names into paths below the target and writes the
// members there.
#pragma once

#include <cstddef>
#include <string>

namespace Aldrix::compress {

// Extracts every member of `cabinet` below `targetDir` (given without a trailing "/").
// `outputName` (capacity `outputSize`, zero-filled by the caller) receives the path of the
// extracted file when there was exactly one, else stays zero. Returns 0 when everything was
// extracted, -2 when the file holds no cabinet, -3 when libmspack cannot be loaded (it is
// loaded by the first call), -1 when the decompressor cannot be made or the search failed,
// else the number of failures.
inline constexpr int kCabLibraryMissing = -3;
int extractCabinet(const char* cabinet, const char* targetDir, char* outputName, size_t outputSize);

// The path of a member below `targetDir`: the name decoded from UTF-8 when `utf8Name`, its
// separators swapped under the MS-DOS convention, leading separators dropped (an empty
// rest becomes "x") and every ".." before a separator turned into "xx".
std::string cabMemberPath(const char* targetDir, const char* name, bool utf8Name,
                          bool unixSeparators);

}  // namespace Aldrix::compress
