// Public keys from outside (the PEM text of a key file, a SubjectPublicKeyInfo) and what is done
// with them: the RSA public-key operation with its padding check on a block of the input, and
// a signature check of the input's last bytes. A key read is a key nettle accepts; nothing
// crashes or reads out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "system/pubkey.h"

using namespace sys;

namespace {

void use(const pubkey::PublicKey& key, const uint8_t* data, size_t size) {
    if (key.kind == pubkey::KeyKind::None || key.first.empty() || key.second.empty()) {
        std::abort();
    }
    std::string plain;
    const size_t k = key.modulusBytes();
    if (k > 0 && pubkey::rsaRecover(key, data, size < k ? size : k, &plain) && plain.size() >= k) {
        std::abort();
    }
    uint8_t digest[pubkey::kMaxDigest] = {};
    pubkey::digestOf(pubkey::Digest::Sha256, data, size, digest);
    const size_t tail = size < 72 ? size : 72;
    for (const pubkey::KeyKind family : {pubkey::KeyKind::Rsa, pubkey::KeyKind::EcP256}) {
        pubkey::SignatureAlgorithm algorithm;
        algorithm.family = family;
        algorithm.digest = pubkey::Digest::Sha256;
        pubkey::verify(key, algorithm, digest, der::Bytes{data + size - tail, tail});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pubkey::PublicKey key;
    if (pubkey::readPublicKeyInfo(der::Bytes{data, size}, &key, 64)) {
        use(key, data, size);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string spki;
    size_t end = 0;
    if (pubkey::pemBlock(text, "PUBLIC KEY", &spki, &end)) {
        if (end > text.size()) {
            std::abort();
        }
        pubkey::PublicKey fromPem;
        if (pubkey::readPublicKeyInfo(der::bytesOf(spki), &fromPem, 64)) {
            use(fromPem, data, size);
        }
    }
    pubkey::signatureAlgorithm(der::Bytes{data, size}, pubkey::Digest::Sha512);
    pubkey::digestAlgorithm(der::Bytes{data, size});
    return 0;
}
