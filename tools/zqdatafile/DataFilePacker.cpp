#include "DataFilePacker.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "DataFileFormat.h"

namespace zqdatafile {

namespace {

constexpr size_t kMaxDataFileSize = 5 * 1024 * 1024;  // what the reader accepts

// `what`, followed by the reasons OpenSSL queued (its queue is emptied either way).
std::string failure(const std::string& what) {
    std::string text = what;
    unsigned long e = 0;
    while ((e = ERR_get_error()) != 0) {
        char reason[256];
        ERR_error_string_n(e, reason, sizeof(reason));
        text += "\n  ";
        text += reason;
    }
    return text;
}

int noPassPhrase(char*, int, int, void*) {
    return 0;
}

void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

bool digestInto(const char* name, const std::string& payload, std::string& out, size_t at,
                size_t length) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(payload.data(), payload.size(), md, &n, EVP_get_digestbyname(name), nullptr) !=
            1 ||
        n != length) {
        return false;
    }
    std::memcpy(&out[at], md, length);
    return true;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

std::string pack(int type, const std::string& keyPath, const std::string& payload,
                 std::string& error) {
    if (type < 1 || type > 4) {
        error = "the type must be 1 to 4";
        return "";
    }
    if (payload.empty()) {
        error = "an empty payload never makes a genuine data file";
        return "";
    }
    FILE* keyFile = std::fopen(keyPath.c_str(), "rb");
    if (keyFile == nullptr) {
        error = "cannot open " + keyPath;
        return "";
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_PrivateKey(keyFile, nullptr, &noPassPhrase, nullptr));
    std::fclose(keyFile);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        error = failure(keyPath + " holds no unencrypted RSA private key");
        return "";
    }
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));

    std::string plain(Aldrix::datafile::kDataFileHeaderSize, '\0');
    plain[0] = static_cast<char>(Aldrix::datafile::kDataFileVersion);
    plain[1] = static_cast<char>(type);
    putLe32(plain, 4, Aldrix::datafile::kDataFileMagic);
    putLe32(plain, 8, Aldrix::datafile::kDataFileTypeTags[type - 1]);
    if (!digestInto("MD5", payload, plain, 12, 16) || !digestInto("SHA1", payload, plain, 28, 20)) {
        error = failure("digest failed");
        return "";
    }
    plain += payload;

    const size_t piece = k - 11;
    const size_t blocks = (plain.size() + piece - 1) / piece;
    if (blocks * k > kMaxDataFileSize) {
        error = "the data file would exceed 5 MiB, which readers refuse";
        return "";
    }
    std::string out(blocks * k, '\0');
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0;
    for (size_t i = 0; ok && i < blocks; ++i) {
        const size_t off = i * piece;
        const size_t len = std::min(piece, plain.size() - off);
        size_t got = k;
        ok = EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(&out[i * k]), &got,
                           reinterpret_cast<const unsigned char*>(plain.data()) + off, len) > 0 &&
             got == k;
    }
    if (!ok) {
        error = failure("RSA block encryption failed");
        return "";
    }
    return out;
}

}  // namespace zqdatafile
