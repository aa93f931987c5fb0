// Where the tests find this build's data-file private keys (empty when the build was given
// public keys only). Defined in one small source the build generates: these
// paths name the build tree, and only that source differs between trees and checkouts.
#pragma once

namespace zqtest::datafile {
// Private keys of data-file types 1 to 4.
extern const char* const kPrivateKeys[4];
}  // namespace zqtest::datafile
