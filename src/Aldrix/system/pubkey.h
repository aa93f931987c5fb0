// Public keys and the signatures they check, as certificates, revocation lists and CMS
// signatures carry them, and the RSA public-key operation of the maker's data files.
//
// Each step uses nettle (with GMP beneath it): SHA-2 and the hashes (SHA-256 through
// system/sha256.h, with the processor's SHA instructions where it has them), RSA PKCS #1 v1.5
// and ECDSA verification. A process that only checks signatures then never loads OpenSSL's
// libcrypto, whose load and first use (providers, algorithm fetches, decoders) cost a fresh
// process several times what the checks themselves do. The structures around the keys are read
// with the bounded DER reader of system/der.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/der.h"

namespace sys {
namespace pubkey {

using Bytes = der::Bytes;

enum class Digest { None, Sha256, Sha384, Sha512 };
enum class KeyKind { None, Rsa, EcP256, EcP384 };

// Largest digest in bytes.
constexpr size_t kMaxDigest = 64;

size_t digestSize(Digest d);
// The digest of `data` into `out` (room for digestSize(d)); false for Digest::None.
bool digestOf(Digest d, const uint8_t* data, size_t size, uint8_t* out);
// The digest named by an AlgorithmIdentifier's body (SHA-256, -384, -512; parameters absent
// or NULL); Digest::None for any other.
Digest digestAlgorithm(der::Bytes algorithmBody);

struct PublicKey {
    KeyKind kind = KeyKind::None;
    // RSA: modulus and public exponent; EC: the point's coordinates (big-endian, unsigned).
    std::string first;
    std::string second;

    // The modulus length in bytes (RSA); 0 otherwise.
    size_t modulusBytes() const { return kind == KeyKind::Rsa ? first.size() : 0; }
};

// A SubjectPublicKeyInfo (the whole SEQUENCE): an RSA key (rsaEncryption) or an EC key on
// P-256 or P-384 given as an uncompressed point. False for any other key, and for an RSA key
// whose modulus is shorter than `minimumModulusBytes` (1024 bits unless said otherwise) or
// whose exponent is even or tiny.
bool readPublicKeyInfo(der::Bytes spki, PublicKey* out, size_t minimumModulusBytes = 128);

// How a signature was made, from its AlgorithmIdentifier's body: sha{256,384,512}With-
// RSAEncryption and ecdsa-with-SHA{256,384,512} name their digest; rsaEncryption and
// id-ecPublicKey (as CMS signers write them) take `digestOfSigner`, the signer's own digest.
struct SignatureAlgorithm {
    KeyKind family = KeyKind::None;  // Rsa, or EcP256 for either curve
    Digest digest = Digest::None;
};
SignatureAlgorithm signatureAlgorithm(der::Bytes algorithmBody, Digest digestOfSigner);

// Whether `signature` (RSA: the PKCS #1 v1.5 block of the modulus' length; ECDSA: the DER
// Ecdsa-Sig-Value) is `key`'s signature of `digest` under `algorithm`.
bool verify(const PublicKey& key, const SignatureAlgorithm& algorithm, const uint8_t* digest,
            der::Bytes signature);

// The RSA public-key operation on one block of at most the modulus' length, with the PKCS #1
// type 1 padding (00 01 FF.. 00, at least eight FF bytes) removed: what the holder of the
// private key "encrypted" with it. False when the block is not below the modulus or the
// padding does not hold.
bool rsaRecover(const PublicKey& key, const uint8_t* block, size_t size, std::string* out);

// The first PEM block named `label` ("-----BEGIN <label>-----") of `text`, decoded; false when
// there is none or its base64 is broken.
bool pemBlock(const std::string& text, const char* label, std::string* der, size_t* endOffset);

}  // namespace pubkey
}  // namespace sys
