// The pinned trust store and the certificate questions the signature reader asks.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <set>

#include "signinfo_linux.h"
#include "signinfo_parts_linux.h"

namespace sys {
namespace mac {
namespace detail {

const TrustStore& trustStore() {
    static const TrustStore s_trust = [] {
        TrustStore t;
        t.store = X509_STORE_new();
        if (t.store == nullptr) {
            return t;
        }
        BIO* bio = BIO_new_mem_buf(signTrustAnchorsPem(), -1);
        while (bio != nullptr) {
            X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            if (cert == nullptr) {
                break;
            }
            X509_STORE_add_cert(t.store, cert);
            if (t.primary == nullptr) {
                t.primary = cert;
            } else {
                X509_free(cert);
            }
        }
        BIO_free(bio);
        bool haveCrl = false;
        bio = BIO_new_mem_buf(signTrustCrlPem(), -1);
        while (bio != nullptr) {
            X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
            if (crl == nullptr) {
                break;
            }
            haveCrl = X509_STORE_add_crl(t.store, crl) == 1 || haveCrl;
            X509_CRL_free(crl);
        }
        BIO_free(bio);
        ERR_clear_error();
        if (haveCrl) {
            X509_STORE_set_flags(t.store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        }
        return t;
    }();
    return s_trust;
}

int recordVerifyError(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* errors = static_cast<std::set<int>*>(X509_STORE_CTX_get_app_data(ctx));
        if (errors != nullptr) {
            errors->insert(X509_STORE_CTX_get_error(ctx));
        }
    }
    // Go on: every problem of the chain is collected and judged afterwards.
    return 1;
}

std::optional<std::string> commonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    int idx = name != nullptr ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (idx < 0) {
        return std::nullopt;
    }
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return text;
}

bool hasExtension(X509* cert, const std::string& oid) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    if (obj == nullptr) {
        ERR_clear_error();
        return false;
    }
    bool found = X509_get_ext_by_OBJ(cert, obj, -1) >= 0;
    ASN1_OBJECT_free(obj);
    return found;
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
