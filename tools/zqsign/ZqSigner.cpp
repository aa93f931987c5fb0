#include "ZqSigner.h"

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "system/platform/linux/codesig_format.h"

namespace zqsign {

namespace codesig = sys::mac::codesig;

namespace {

bool readWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return !in.bad();
}

std::string opensslError(const std::string& what) {
    unsigned long e = ERR_get_error();
    char buf[256] = {};
    if (e != 0) {
        ERR_error_string_n(e, buf, sizeof(buf));
    }
    ERR_clear_error();
    return what + (e != 0 ? std::string(": ") + buf : std::string());
}

// The signed bytes of a file: without the trailer of an earlier signature.
bool unsignedLength(const std::string& content, size_t* length) {
    *length = content.size();
    if (content.size() < codesig::kFooterSize) {
        return true;
    }
    codesig::Footer footer;
    const auto* tail = reinterpret_cast<const unsigned char*>(content.data()) + content.size() -
                       codesig::kFooterSize;
    if (!codesig::decodeFooter(tail, &footer)) {
        return true;
    }
    if (footer.payloadLength > content.size() - codesig::kFooterSize) {
        return false;
    }
    *length = content.size() - codesig::kFooterSize - footer.payloadLength;
    return true;
}

std::string cmsSign(const std::string& cd, const SignOptions& o, std::string* der) {
    std::string error;
    BIO* keyBio = BIO_new_file(o.keyFile.c_str(), "r");
    EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO* certBio = BIO_new_file(o.certFile.c_str(), "r");
    X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    STACK_OF(X509)* chain = sk_X509_new_null();
    if (!o.chainFile.empty()) {
        BIO* chainBio = BIO_new_file(o.chainFile.c_str(), "r");
        while (chainBio != nullptr) {
            X509* c = PEM_read_bio_X509(chainBio, nullptr, nullptr, nullptr);
            if (c == nullptr) {
                break;
            }
            sk_X509_push(chain, c);
        }
        if (chainBio == nullptr) {
            error = "cannot read " + o.chainFile;
        }
        BIO_free(chainBio);
        ERR_clear_error();
    }
    if (key == nullptr) {
        error = opensslError("cannot read the key " + o.keyFile);
    } else if (cert == nullptr) {
        error = opensslError("cannot read the certificate " + o.certFile);
    } else if (X509_check_private_key(cert, key) != 1) {
        error = opensslError("the key does not belong to the certificate");
    }
    if (error.empty()) {
        BIO* content = BIO_new_mem_buf(cd.data(), static_cast<int>(cd.size()));
        CMS_ContentInfo* cms = CMS_sign(cert, key, chain, content, CMS_BINARY | CMS_NOSMIMECAP);
        BIO* out = BIO_new(BIO_s_mem());
        if (cms == nullptr || out == nullptr || i2d_CMS_bio(out, cms) != 1) {
            error = opensslError("signing failed");
        } else {
            char* data = nullptr;
            long n = BIO_get_mem_data(out, &data);
            der->assign(data, static_cast<size_t>(n));
        }
        BIO_free(out);
        CMS_ContentInfo_free(cms);
        BIO_free(content);
    }
    sk_X509_pop_free(chain, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return error;
}

}  // namespace

std::string signFile(const std::string& path, const SignOptions& options) {
    std::string content;
    if (!readWhole(path, &content)) {
        return "cannot read " + path;
    }
    size_t length = 0;
    if (!unsignedLength(content, &length)) {
        return "the signature trailer of " + path + " is damaged";
    }
    content.resize(length);

    codesig::CodeDirectory cd;
    cd.codeLimit = length;
    cd.identifier = options.identifier;
    cd.entitlements = options.entitlementsJson;
    unsigned int hashLen = 0;
    if (EVP_Digest(content.data(), content.size(), cd.hash, &hashLen, EVP_sha256(), nullptr) != 1) {
        return opensslError("hashing failed");
    }
    std::string cdBlob = codesig::encodeCodeDirectory(cd);

    codesig::Footer footer;
    std::string payload;
    if (options.adhoc) {
        footer.flags = codesig::kFlagAdhoc;
        payload = cdBlob;
    } else {
        std::string error = cmsSign(cdBlob, options, &payload);
        if (!error.empty()) {
            return error;
        }
    }
    footer.payloadLength = payload.size();

    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return "cannot stat " + path;
    }
    std::string tmp = path + ".zqsign.tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) {
        return "cannot create " + tmp;
    }
    std::string tail = payload + codesig::encodeFooter(footer);
    bool ok = true;
    for (const std::string* part : {&content, &tail}) {
        size_t done = 0;
        while (ok && done < part->size()) {
            ssize_t n = ::write(fd, part->data() + done, part->size() - done);
            ok = n > 0;
            done += ok ? static_cast<size_t>(n) : 0;
        }
    }
    ok = ::fchmod(fd, st.st_mode & 07777) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return "cannot write " + path;
    }
    return std::string();
}

}  // namespace zqsign
