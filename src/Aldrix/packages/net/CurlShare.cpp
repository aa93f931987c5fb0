#include "packages/net/CurlShare.h"

#include <mutex>
#include <vector>

#include "packages/aldrix/AldrixKernel.h"
#include "packages/net/CNetBaseLoader.h"

namespace Aldrix::net {

namespace {

typedef CURLcode (*PFN_global_init)(long);
typedef CURLSH* (*PFN_share_init)();
typedef CURLSHcode (*PFN_share_setopt)(CURLSH*, CURLSHoption, ...);
typedef void (*PFN_easy_reset)(CURL*);

// Enough for the transfers a process runs at once.
constexpr size_t kMostSpareHandles = 4;

std::mutex s_spareLock;
// Never destroyed, as the share the handles are attached to.
std::vector<CURL*>* const s_spare = new std::vector<CURL*>();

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

CURL* takeSpareEasyHandle() {
    std::lock_guard<std::mutex> lock(s_spareLock);
    if (s_spare->empty()) {
        return nullptr;
    }
    CURL* handle = s_spare->back();
    s_spare->pop_back();
    return handle;
}

bool keepSpareEasyHandle(CURL* handle) {
    auto reset = curlProcAs<PFN_easy_reset>(netBaseLoader(), CURL_PROC_curl_easy_reset);
    if (handle == nullptr || reset == nullptr) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s_spareLock);
        if (s_spare->size() >= kMostSpareHandles) {
            return false;
        }
    }
    // Drops every option, among them the pointers into the finished transfer's memory.
    reset(handle);
    std::lock_guard<std::mutex> lock(s_spareLock);
    if (s_spare->size() >= kMostSpareHandles) {
        return false;
    }
    try {
        s_spare->push_back(handle);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace Aldrix::net
