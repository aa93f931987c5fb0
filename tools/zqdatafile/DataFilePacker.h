// Packs a payload into one of the maker's encrypted data files.
//
// The data file is the plain text's 48-byte header (version, type, magic, type tag, MD5 and
// SHA-1 of the payload) followed by the payload, cut into pieces of k - 11 bytes, each
// turned into one k-byte RSA block with the private key (PKCS #1 v1.5, block type 1).
// libAldrix reads such files back with the matching public key. The padding of block type 1
// has no random part: the same inputs always give the same bytes.
#pragma once

#include <string>

namespace zqdatafile {

// Packs `payload` as a data file of `type` (1-4) with the unencrypted RSA private key in the
// PEM file `keyPath`. Returns the data file, or an empty string with `error` set.
std::string pack(int type, const std::string& keyPath, const std::string& payload,
                 std::string& error);

}  // namespace zqdatafile
