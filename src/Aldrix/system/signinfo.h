// Code-signature facts of one program file.
#pragma once

#include "lowoutput.h"

namespace sys {
namespace mac {

// Signature status values of the status holder.
enum SignStatus : int64_t {
    SignStatus_Unknown = 0,    // no holder needed the validity check
    SignStatus_NotSigned = 1,  // not signed, or the check failed for another reason
    SignStatus_Invalid = 2,    // the signature does not match the file or cannot be read
    SignStatus_Expired = 3,    // a certificate of the chain has expired
    SignStatus_Valid = 4,
    SignStatus_Revoked = 6,
};

// Entitlement bits of the entitlements holder.
enum SignEntitlement : int64_t {
    SignEntitlement_AllowJit = 1,
    SignEntitlement_DisableLibraryValidation = 2,
    SignEntitlement_AllowDyldEnvironmentVariables = 4,
    SignEntitlement_AllowUnsignedExecutableMemory = 8,
    SignEntitlement_DisableExecutablePageProtection = 16,
    SignEntitlement_Debugger = 32,
    SignEntitlement_Rootless = 64,
    SignEntitlement_RootlessInstall = 128,
    SignEntitlement_RootlessInstallHeritable = 256,
    SignEntitlement_AppSandbox = 512,
};

// Tells what the code signature of the program file at `path` (UTF-8) says. Every holder is
// optional and only the work the given holders need is done; the caller presets the holders'
// errors to 0. Texts follow the text buffer protocol (0xE0010005 in the holder's error when
// its capacity is short).
//   signer       the leaf certificate's common name; "adhoc" for an ad-hoc signature; left
//                as it was when the leaf has none, and 0xE0010007 in its error when the name
//                does not read (a control character, NUL among them, or a string of a type or
//                encoding the reader refuses): a name is given whole or not at all
//   status       a SignStatus
//   signType     the signing-authority kind (3, 4, 5, 6, 9; 7 ad hoc; 8 none), set only when
//                the status is 2 or more
//   chain        the chain's common names from the root to the leaf, joined by ";" (a
//                certificate without one skipped); 0xE0010007 when one of them does not read
//   identifier   the code identifier, set only when the status is not 1
//   entitlements the sum of the SignEntitlement bits the signature grants
//   cdhash       the code-directory hash as lower-case hex (0xE0010020 when there is none)
// A file that is not a program gets the empty signer, status 1 and sign type 0 and nothing
// else. `online` allows the validity check to use the network. Always returns 0.
ErrorCode getFileSignInfo(const char* path, LowStrOutput* signer, LowNumOutput* status,
                          LowNumOutput* signType, LowStrOutput* chain, LowStrOutput* identifier,
                          LowNumOutput* entitlements, LowStrOutput* cdhash, bool online);

// The same facts of the file open at descriptor `fd` (read with positioned reads; the
// descriptor stays open and its offset unchanged). A caller that verifies a file and then
// loads or runs it through the same descriptor acts on exactly the bytes that were checked.
// `path` names the file where a fact falls back to its name; it is never opened.
ErrorCode getOpenFileSignInfo(int fd, const char* path, LowStrOutput* signer, LowNumOutput* status,
                              LowNumOutput* signType, LowStrOutput* chain, LowStrOutput* identifier,
                              LowNumOutput* entitlements, LowStrOutput* cdhash, bool online);

}  // namespace mac
}  // namespace sys
