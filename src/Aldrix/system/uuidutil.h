// Random UUIDs as text.
#pragma once

#include <string>

namespace sys {

// A new random UUID in its 36-character text form (8-4-4-4-12 hexadecimal digits).
std::string genUUID();
// The same as genUUID.
std::string genUtf8UUID();

}  // namespace sys
