#include "CryptWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "AldrixObject.h"
#include "PlugLog.h"
#include "packages/crypto/rsa/IRSA.h"
#include "system/fdio.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using Aldrix::crypto::IRSA;
using Aldrix::crypto::IRSAKey;

namespace {

// The most one PKCS #1 v1.5 block of a 1024-bit key carries, and the block's size.
constexpr size_t kChunk = 117;
constexpr size_t kBlock = 128;
// Chunks read, and blocks written, per system call.
constexpr size_t kChunksPerBatch = 2048;
constexpr uint32_t kPkcs1Padding = 1;

using KeyPtr = Aldrix::_smart_ptr_t<
    Aldrix::_object_NAME<IRSAKey, Aldrix::crypto::ALDRIXInterface_package_IRSAKey>>;
using RsaPtr =
    Aldrix::_smart_ptr_t<Aldrix::_object_NAME<IRSA, Aldrix::crypto::ALDRIXInterface_package_IRSA>>;

// Reads until `size` bytes or the end of the file; the bytes read, or -1 on an error.
ssize_t readFull(int fd, unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A fresh key object and the RSA service, both through `user`; 0xE0010002 when either is
// missing.
ErrorCode makeObjects(Aldrix::IAldrixUser* user, KeyPtr* rsaKey, RsaPtr* rsa) {
    if (user->createAldrixInterface(Aldrix::crypto::ALDRIXInterface_package_IRSAKey,
                                    rsaKey->receiveVoid()) != 0 ||
        !*rsaKey ||
        user->createAldrixInterface(Aldrix::crypto::ALDRIXInterface_package_IRSA,
                                    rsa->receiveVoid()) != 0 ||
        !*rsa) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return 0;
}

ErrorCode importKey(Aldrix::IAldrixUser* user, IRSAKey* rsaKey, const char* key, size_t length) {
    return rsaKey->importPublicKeyFromBuffer(user, reinterpret_cast<const unsigned char*>(key),
                                             length);
}

}  // namespace

ErrorCode CryptWrapper::rsaPubKeyEncryptFile(const std::string& key, const char* source,
                                             const char* target) {
    if (key.empty()) {
        PQ_LOG_ERROR << "加密密钥为空，无法进行加密！";
        return Aldrix::ERR_GENERAL;
    }
    const ErrorCode rc = Aldrix::guarded([&]() {
        return _rsaEncryptFile(m_user ? m_user() : nullptr, source, target, key.data(), key.size());
    });
    if (rc != 0) {
        PQ_LOG_ERROR << "加密过程失败，错误码[" << std::hex << rc << "]，文件加密失败！";
    }
    return rc;
}

ErrorCode CryptWrapper::_rsaEncryptFile(Aldrix::IAldrixUser* user, const char* source,
                                        const char* target, const char* key, size_t keyLength) {
    if (user == nullptr || source == nullptr || target == nullptr || key == nullptr ||
        keyLength == 0) {
        return Aldrix::ERR_INVALID_ARG;
    }
    KeyPtr rsaKey;
    RsaPtr rsa;
    ErrorCode rc = makeObjects(user, &rsaKey, &rsa);
    if (rc == 0) {
        rc = importKey(user, rsaKey.get(), key, keyLength);
    }
    if (rc != 0) {
        return rc;
    }
    // The source first: a source that cannot be read leaves no target behind.
    Aldrix::FileHandle in(::open(source, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        return Aldrix::ERR_FILE_OPEN;
    }
    Aldrix::FileHandle out(
        ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!out.valid()) {
        return Aldrix::ERR_FILE_OPEN;
    }
    std::vector<unsigned char> chunks(kChunk * kChunksPerBatch);
    std::vector<unsigned char> blocks(kBlock * kChunksPerBatch);
    for (;;) {
        const ssize_t got = readFull(in.get(), chunks.data(), chunks.size());
        if (got < 0) {
            return Aldrix::ERR_FILE_OPEN;
        }
        if (got == 0) {
            return 0;
        }
        size_t written = 0;
        for (size_t at = 0; at < static_cast<size_t>(got); at += kChunk) {
            const size_t length =
                static_cast<size_t>(got) - at < kChunk ? static_cast<size_t>(got) - at : kChunk;
            size_t blockLength = kBlock;
            rc = rsa->publicEncrypt(user, rsaKey.get(), chunks.data() + at, length,
                                    blocks.data() + written, &blockLength, kPkcs1Padding);
            if (rc != 0) {
                sys::writeToFd(out.get(), blocks.data(), written);
                return rc;
            }
            written += blockLength;
        }
        if (!sys::writeToFd(out.get(), blocks.data(), written)) {
            return errno != 0 ? static_cast<ErrorCode>(errno) : Aldrix::ERR_GENERAL;
        }
        if (static_cast<size_t>(got) < chunks.size()) {
            return 0;
        }
    }
}

ErrorCode CryptWrapper::rsaEncryptString(const std::string& key, const char* text, size_t length,
                                         char* out, size_t* outLength) {
    if (text == nullptr || text[0] == '\0' || out == nullptr || outLength == nullptr) {
        return Aldrix::ERR_INVALID_ARG;
    }
    Aldrix::IAldrixUser* user = m_user ? m_user() : nullptr;
    if (user == nullptr) {
        return Aldrix::ERR_NO_INTERFACE;
    }
    return Aldrix::guarded([&]() -> ErrorCode {
        KeyPtr rsaKey;
        RsaPtr rsa;
        ErrorCode rc = makeObjects(user, &rsaKey, &rsa);
        if (rc != 0) {
            return rc;
        }
        rc = importKey(user, rsaKey.get(), key.data(), key.size());
        if (rc != 0) {
            PQ_LOG_ERROR << "导入公钥失败，错误码[0x" << std::hex << rc << "]，公钥内容为：" << key;
            return rc;
        }
        rc = rsa->publicEncrypt(user, rsaKey.get(), reinterpret_cast<const unsigned char*>(text),
                                length, reinterpret_cast<unsigned char*>(out), outLength,
                                kPkcs1Padding);
        if (rc != 0) {
            PQ_LOG_ERROR << "加密失败，错误码[0x" << std::hex << rc << "]";
            return rc;
        }
        return 0;
    });
}

ErrorCode CryptWrapper::rsaPriKeyDecryptFile(const char*, const char*) {
    return Aldrix::ERR_NOT_IMPL;
}

}  // namespace PluginQuorvex
