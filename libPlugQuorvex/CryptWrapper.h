// RSA encryption of what the task plug-in sends away or leaves for others, with a public key of
// its configuration: a file as 117-byte chunks, each one PKCS #1 v1.5 block of a key of at most
// 1024 bits, written one after another; a text as one block. Only the holder of the private key
// reads the result; the agent never decrypts.
//
// The key travels with every call, so two jobs that encrypt at the same time (the uninstall
// proof on the delivery thread, the log archive on the pool) each use their own key.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "IAldrix.h"

namespace PluginQuorvex {

class CryptWrapper {
public:
    // The plug-in's process-wide object, working through the plug-in's framework user.
    static CryptWrapper* instance();

    // `user` answers the framework user each call works through.
    explicit CryptWrapper(std::function<Aldrix::IAldrixUser*()> user) : m_user(std::move(user)) {}

    // Encrypts the file `source` into `target` (created or truncated) with the PEM public key
    // `key`: an empty source gives an empty target. 0xE0010000 for an empty key; 0xE0010004 a
    // missing argument; 0xE0010002 the RSA objects cannot be made; the import's code for an
    // unreadable key; 0xE0011060 when the source cannot be opened (no target is made then) or
    // the target cannot be; 0xE0010005 for a key over 1024 bits (blocks do not fit 128 bytes);
    // the encryption's code otherwise. Blocks written before a failure stay in the target.
    Aldrix::ErrorCode rsaPubKeyEncryptFile(const std::string& key, const char* source,
                                           const char* target);
    // Encrypts `length` bytes of `text` into one block in `out`; *outLength is the room on
    // entry and the block's length on success. 0xE0010004 for a null or empty text or a null
    // output; 0xE0010002 no RSA objects; the import's or the encryption's code otherwise
    // (0xE0010005 with the room needed when the block does not fit).
    Aldrix::ErrorCode rsaEncryptString(const std::string& key, const char* text, size_t length,
                                       char* out, size_t* outLength);
    // Decryption is not offered: 0xE0010001.
    Aldrix::ErrorCode rsaPriKeyDecryptFile(const char* source, const char* target);

private:
    Aldrix::ErrorCode _rsaEncryptFile(Aldrix::IAldrixUser* user, const char* source,
                                      const char* target, const char* key, size_t keyLength);

    std::function<Aldrix::IAldrixUser*()> m_user;
};

}  // namespace PluginQuorvex
