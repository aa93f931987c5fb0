// Signs files with the trailer that the code-signature reader checks.
#pragma once

#include <string>

namespace zqsign {

struct SignOptions {
    bool adhoc = false;
    std::string keyFile;    // PEM private key of the signing certificate
    std::string certFile;   // PEM signing certificate
    std::string chainFile;  // PEM intermediates sent with the signature (optional)
    std::string identifier;
    std::string entitlementsJson;  // a JSON object, or empty
};

// Signs `path` in place, replacing a signature it already carries. The file is rewritten
// through a temporary file and a rename, so a failure leaves it as it was. Returns the empty
// text on success, else what went wrong.
std::string signFile(const std::string& path, const SignOptions& options);

}  // namespace zqsign
