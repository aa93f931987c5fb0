// The protection hash the management server stores for a password, made by the command-line
// tools so the tests do not check the plug-in's own arithmetic against itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ProtectionPassword.h"
#include "TestSupport.h"

namespace plugshowtest {

inline std::string serverHash(const std::string& password) {
    namespace protection = Quorvex::protection;
    const zqtest::ProcessResult r =
        zqtest::runProcess({"/bin/sh", "-c",
                            "h=$(printf '%s' \"$1$2$3\" | sha256sum | cut -c1-64) && "
                            "printf '%s' \"$h$4\" | sha1sum | cut -c1-40",
                            "sh", protection::kDefaultSaltHead, password,
                            protection::kDefaultSaltMiddle, protection::kDefaultSaltTail});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string hash = r.output;
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == ' ')) {
        hash.pop_back();
    }
    EXPECT_EQ(hash.size(), 40u) << hash;
    return hash;
}

}  // namespace plugshowtest
