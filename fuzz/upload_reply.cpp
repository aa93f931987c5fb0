// The judgement of an upload's reply, from the server's bytes: any body parses or is refused,
// and the judgement answers one of its three codes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packages/aldrix/CAldrix.h"
#include "packages/net/http/CNetUploadTaskImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Aldrix::IAldrixUser* s_user = [] {
        Aldrix::IAldrixUser* user = nullptr;
        Aldrix::CAldrix::createAldrix(Aldrix::ProcessRole_Tester, &user);
        return user;
    }();
    if (s_user == nullptr) {
        std::abort();
    }
    // The body as the upload holds it: text up to its first NUL.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Aldrix::ErrorCode rc = Aldrix::net::http::judgeUploadReplyText(body.c_str());
    if (rc != Aldrix::ALDRIX_OK && rc != Aldrix::ERR_GENERAL &&
        rc != Aldrix::net::http::ERR_REPLY_NOT_JSON) {
        std::abort();
    }
    return 0;
}
