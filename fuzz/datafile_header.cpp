// The maker's data files from outside: the 48-byte header check on decrypted bytes of any
// shape, and the whole reader (RSA blocks, then the header) on the bytes as a file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packages/aldrix/dataFileCrypto/CDataFileCryptoImpl.h"
#include "support/FuzzFramework.h"
#include "support/MemFile.h"

using namespace Aldrix;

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
    return 0;
}
