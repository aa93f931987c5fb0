// The maker's data files from outside: the 48-byte header check on decrypted bytes of any
// shape, and the whole reader (RSA blocks, then the header) on the bytes as a file. And what
// genuine files hold: the input packed as an XML data file with this build's own key (the
// private key the build made beside its public one), read back through the XML document as
// the plug-in host reads a plug-in's "conf.<name>.xml" (the first element, its four sections
// found by XPath, the name and value of every "config"): the reader gives back exactly the
// input, and no content takes the document down.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataFileFormat.h"
#include "DataFileTestSetup.h"
#include "packages/aldrix/dataFileCrypto/CDataFileCryptoImpl.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "support/FuzzFramework.h"
#include "support/MemFile.h"

using namespace Aldrix;

namespace {

// The build's private key of XML data files, or null when the build was given public keys
// only (then only the outside bytes are fuzzed).
EVP_PKEY* xmlKey() {
    static EVP_PKEY* s_key = [] {
        const char* path = zqtest::datafile::kPrivateKeys[0];
        FILE* f = path[0] != '\0' ? std::fopen(path, "rb") : nullptr;
        if (f == nullptr) {
            return static_cast<EVP_PKEY*>(nullptr);
        }
        EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return key;
    }();
    return s_key;
}

void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// `payload` as a genuine data file of type 1: header, then RSA blocks of k - 11 bytes.
std::string pack(const std::string& payload) {
    EVP_PKEY* key = xmlKey();
    std::string plain(datafile::kDataFileHeaderSize, '\0');
    plain[0] = static_cast<char>(datafile::kDataFileVersion);
    plain[1] = 1;
    putLe32(plain, 4, datafile::kDataFileMagic);
    putLe32(plain, 8, datafile::kDataFileTypeTags[0]);
    unsigned int n = 0;
    if (EVP_Digest(payload.data(), payload.size(), reinterpret_cast<unsigned char*>(&plain[12]), &n,
                   EVP_md5(), nullptr) != 1 ||
        EVP_Digest(payload.data(), payload.size(), reinterpret_cast<unsigned char*>(&plain[28]), &n,
                   EVP_sha1(), nullptr) != 1) {
        std::abort();
    }
    plain += payload;
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    const size_t piece = k - 11;
    std::string out;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr || EVP_PKEY_sign_init(ctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
        std::abort();
    }
    std::vector<unsigned char> block(k);
    for (size_t off = 0; off < plain.size(); off += piece) {
        size_t got = k;
        if (EVP_PKEY_sign(ctx, block.data(), &got,
                          reinterpret_cast<const unsigned char*>(plain.data()) + off,
                          std::min(piece, plain.size() - off)) <= 0 ||
            got != k) {
            std::abort();
        }
        out.append(reinterpret_cast<const char*>(block.data()), k);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

std::string attribute(encoding::xml::ISafeRapidXmlDOMElement* e, const char* name) {
    const char* v = e->getAttribute_unsafe(name);
    return v != nullptr ? v : "";
}

// Reads a plug-in configuration as the plug-in host does.
void readPluginConfig(IAldrixUser* user, const char* path) {
    using namespace encoding::xml;
    SafeXmlDocumentPtr doc = loadSafeXMLFile(user, path, XmlType_Encrypted);
    if (!doc) {
        return;
    }
    SafeXmlNodeListPtr top;
    SafeXmlNodePtr first;
    if (doc->get_childNodes(top.receive()) != ALDRIX_OK || !top ||
        top->nextNode(first.receive()) != ALDRIX_OK || !first) {
        return;
    }
    for (const char* section :
         {"//common_configs", "//report_configs", "//instruction_configs", "//perform_configs"}) {
        SafeXmlNodePtr node = first->selectSingleNode_inl(section);
        if (!node) {
            continue;
        }
        SafeXmlNodeListPtr entries = node->selectNodes_inl("config");
        SafeXmlNodePtr item;
        while (entries && entries->nextNode(item.receive()) == ALDRIX_OK && item) {
            void* p = nullptr;
            if (item->queryInterface(ALDRIXInterface_package_ISafeRapidXmlDOMElement, &p) ==
                    ALDRIX_OK &&
                p != nullptr) {
                auto* e = static_cast<ISafeRapidXmlDOMElement*>(p);
                volatile size_t used = attribute(e, "name").size() + attribute(e, "value").size();
                (void)used;
                e->release();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IAldrixUser* user = zqfuzz::frameworkUser();
    CDataFileCryptoImpl* service = CDataFileCryptoImpl::instance();
    const std::vector<unsigned char> plain(data, data + size);
    for (int type = 0; type <= 5; ++type) {
        service->_headerHolds(plain, static_cast<DataFileType>(type));
    }

    static zqfuzz::MemFile s_file;
    s_file.fill(data, size);
    const auto type = static_cast<DataFileType>(size > 0 ? 1 + data[0] % 4 : 1);
    bool trusted = false;
    service->verifyFileTrustA(user, s_file.path(), trusted, type);
    size_t length = 0;
    if (service->decryptToBufferA(user, s_file.path(), nullptr, &length, type) ==
        ERR_BUFFER_TOO_SMALL) {
        std::vector<unsigned char> buffer(length);
        if (service->decryptToBufferA(user, s_file.path(), buffer.data(), &length, type) !=
                ALDRIX_OK ||
            length > buffer.size()) {
            std::abort();
        }
    }

    // The input as the contents of a genuine file.
    if (size == 0 || xmlKey() == nullptr) {
        return 0;
    }
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const std::string packed = pack(payload);
    static zqfuzz::MemFile s_genuine;
    s_genuine.fill(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    length = 0;
    if (service->decryptToBufferA(user, s_genuine.path(), nullptr, &length, DataFileType(1)) !=
        ERR_BUFFER_TOO_SMALL) {
        std::abort();
    }
    std::vector<unsigned char> back(length);
    if (service->decryptToBufferA(user, s_genuine.path(), back.data(), &length, DataFileType(1)) !=
            ALDRIX_OK ||
        std::string(reinterpret_cast<const char*>(back.data()), length) != payload) {
        std::abort();
    }
    readPluginConfig(user, s_genuine.path());
    return 0;
}
