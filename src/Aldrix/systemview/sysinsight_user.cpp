// The user questions of the insight layer.
#include "../system/userinfo.h"
#include "sysinsight.h"

namespace sysview {

int64_t getActiveInsightID() {
    return sys::getActiveUserID_inl();
}

int64_t getInsightUserIDByName(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    LowNumOutput uid;
    if (sys::unix::getUserInfoByName(name, &uid, nullptr, nullptr, nullptr, nullptr, nullptr) !=
            0 ||
        uid.error != 0) {
        return -1;
    }
    return uid.value;
}

}  // namespace sysview
