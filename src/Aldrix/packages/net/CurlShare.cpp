#include "packages/net/CurlShare.h"

#include <mutex>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/net/CNetBaseLoader.h"

namespace Aldrix::net {

namespace {

typedef CURLcode (*PFN_global_init)(long);
typedef CURLSH* (*PFN_share_init)();
typedef CURLSHcode (*PFN_share_setopt)(CURLSH*, CURLSHoption, ...);

std::mutex s_shareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
        s_shareLocks[data].lock();
    }
}

void unlockShare(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
        s_shareLocks[data].unlock();
    }
}

CURLSH* makeShare() {
    CNetBaseLoader* loader = netBaseLoader();
    auto globalInit = curlProcAs<PFN_global_init>(loader, CURL_PROC_curl_global_init);
    auto shareInit = curlProcAs<PFN_share_init>(loader, CURL_PROC_curl_share_init);
    auto shareSetopt = curlProcAs<PFN_share_setopt>(loader, CURL_PROC_curl_share_setopt);
    if (globalInit == nullptr || shareInit == nullptr || shareSetopt == nullptr) {
        return nullptr;
    }
    // The share's own reference on libcurl's global state: tasks pair theirs, and the last
    // task's cleanup must not tear down what the shared connections still use.
    if (globalInit(CURL_GLOBAL_ALL) != CURLE_OK) {
        return nullptr;
    }
    CURLSH* share = shareInit();
    if (share == nullptr) {
        return nullptr;
    }
    shareSetopt(share, CURLSHOPT_LOCKFUNC, &lockShare);
    shareSetopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
    shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    shareSetopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return share;
}

}  // namespace

bool bindCurlTableToSuperUser() {
    CNetBaseLoader* loader = netBaseLoader();
    AldrixKernel* root = AldrixKernel::instance();
    if (root != nullptr && root->superUser() != nullptr) {
        loader->setUser(root->superUser());
    }
    return loader->user() != nullptr && loader->_init();
}

CURLSH* processCurlShare() {
    static std::mutex s_lock;
    static CURLSH* s_share = nullptr;
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_share == nullptr && bindCurlTableToSuperUser()) {
        s_share = makeShare();
    }
    return s_share;
}

}  // namespace Aldrix::net
