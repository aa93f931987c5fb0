// The absolute-path test and "%name%" environment tokens.
#pragma once

#include <string>

namespace sys {

// True for a path that starts with '/', for "~" alone and for "~/..."; false for null,
// empty, relative and "~user" paths.
bool isAbsolutePath(const char* path);

// The value of the environment variable named between the two '%' of "%name%"; the empty
// text for a token of another form or a variable that is not set.
std::string getSingleEnv(const char* token);

}  // namespace sys
