// Packs a plain file into one of the maker's encrypted data files.
//
//   zqdatafile pack --type <1-4> --key <private-key.pem> --in <plain file> --out <data file>
//
// The data file is the plain text's 48-byte header (version, type, magic, type tag, MD5 and
// SHA-1 of the payload) followed by the payload, cut into pieces of k - 11 bytes, each
// turned into one k-byte RSA block with the private key (PKCS #1 v1.5, block type 1).
// libAldrix reads such files back with the matching public key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "DataFileFormat.h"

namespace {

constexpr size_t kMaxDataFileSize = 5 * 1024 * 1024;  // what the reader accepts

int usage() {
    std::cerr << "usage: zqdatafile pack --type <1-4> --key <private-key.pem> --in <plain file>"
                 " --out <data file>\n";
    return 2;
}

int fail(const std::string& what) {
    std::cerr << "zqdatafile: " << what << "\n";
    unsigned long e = 0;
    while ((e = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof(text));
        std::cerr << "  " << text << "\n";
    }
    return 1;
}

int noPassPhrase(char*, int, int, void*) {
    return 0;
}

bool readWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "pack") != 0) {
        return usage();
    }
    std::string typeText, keyPath, inPath, outPath;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        std::string* slot = opt == "--type"  ? &typeText
                            : opt == "--key" ? &keyPath
                            : opt == "--in"  ? &inPath
                            : opt == "--out" ? &outPath
                                             : nullptr;
        if (slot == nullptr) {
            return usage();
        }
        *slot = argv[i + 1];
    }
    if (argc % 2 != 0 || typeText.size() != 1 || typeText[0] < '1' || typeText[0] > '4' ||
        keyPath.empty() || inPath.empty() || outPath.empty()) {
        return usage();
    }
    const int type = typeText[0] - '0';

    std::string payload;
    if (!readWhole(inPath, payload)) {
        return fail("cannot read " + inPath);
    }
    if (payload.empty()) {
        return fail("an empty payload never makes a genuine data file");
    }

    FILE* keyFile = std::fopen(keyPath.c_str(), "rb");
    if (keyFile == nullptr) {
        return fail("cannot open " + keyPath);
    }
    EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, &noPassPhrase, nullptr);
    std::fclose(keyFile);
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return fail(keyPath + " holds no unencrypted RSA private key");
    }
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));

    std::string plain(Aldrix::datafile::kDataFileHeaderSize, '\0');
    plain[0] = static_cast<char>(Aldrix::datafile::kDataFileVersion);
    plain[1] = static_cast<char>(type);
    putLe32(plain, 4, Aldrix::datafile::kDataFileMagic);
    putLe32(plain, 8, Aldrix::datafile::kDataFileTypeTags[type - 1]);
    if (!digestInto("MD5", payload, plain, 12, 16) || !digestInto("SHA1", payload, plain, 28, 20)) {
        EVP_PKEY_free(key);
        return fail("digest failed");
    }
    plain += payload;

    const size_t piece = k - 11;
    const size_t blocks = (plain.size() + piece - 1) / piece;
    if (blocks * k > kMaxDataFileSize) {
        EVP_PKEY_free(key);
        return fail("the data file would exceed 5 MiB, which readers refuse");
    }
    std::vector<unsigned char> out(blocks * k);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    for (size_t i = 0; ok && i < blocks; ++i) {
        size_t off = i * piece;
        size_t len = std::min(piece, plain.size() - off);
        size_t got = k;
        ok = EVP_PKEY_sign(ctx, out.data() + i * k, &got,
                           reinterpret_cast<const unsigned char*>(plain.data()) + off, len) > 0 &&
             got == k;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) {
        return fail("RSA block encryption failed");
    }

    // Written beside the target and renamed, so a failed run never leaves half a file.
    std::string temp = outPath + ".part";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()),
                static_cast<std::streamsize>(out.size()));
        f.close();
        if (!f) {
            std::remove(temp.c_str());
            return fail("cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), outPath.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("cannot write " + outPath);
    }
    return 0;
}
