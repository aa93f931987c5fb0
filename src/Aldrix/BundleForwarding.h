// Objects configured through bundle values that keep those values in a bundle they own answer
// the nine bundle operations by handing each to that bundle (a general failure while it is
// missing). Used once per class, at namespace scope of its .cpp file.
#pragma once

#define ALDRIX_FORWARD_BUNDLE_BASE(CLASS, MEMBER)                                             \
    ErrorCode CLASS::clearBundle() {                                                          \
        return MEMBER != nullptr ? MEMBER->clearBundle() : ERR_GENERAL;                       \
    }                                                                                         \
    ErrorCode CLASS::cloneBundle(IDataBundleBase* target, bool overwrite) {                   \
        return MEMBER != nullptr ? MEMBER->cloneBundle(target, overwrite) : ERR_GENERAL;      \
    }                                                                                         \
    ErrorCode CLASS::hasBundleValue(const char* key, bool& present) {                         \
        return MEMBER != nullptr ? MEMBER->hasBundleValue(key, present) : ERR_GENERAL;        \
    }                                                                                         \
    ErrorCode CLASS::eraseBundleValue(const char* key) {                                      \
        return MEMBER != nullptr ? MEMBER->eraseBundleValue(key) : ERR_GENERAL;               \
    }                                                                                         \
    ErrorCode CLASS::getBundleValueType(const char* key, VALUETYPE& type) {                   \
        return MEMBER != nullptr ? MEMBER->getBundleValueType(key, type) : ERR_GENERAL;       \
    }                                                                                         \
    ErrorCode CLASS::putBundleValue(const char* key, VALUETYPE type, const void* data,        \
                                    size_t length, bool overwrite) {                          \
        return MEMBER != nullptr ? MEMBER->putBundleValue(key, type, data, length, overwrite) \
                                 : ERR_GENERAL;                                               \
    }                                                                                         \
    ErrorCode CLASS::getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,   \
                                    size_t* length) {                                         \
        return MEMBER != nullptr ? MEMBER->getBundleValue(key, type, buffer, length)          \
                                 : ERR_GENERAL;                                               \
    }                                                                                         \
    ErrorCode CLASS::getBundleValueCount(size_t& count) {                                     \
        return MEMBER != nullptr ? MEMBER->getBundleValueCount(count) : ERR_GENERAL;          \
    }                                                                                         \
    ErrorCode CLASS::getBundleKeyList(IBundleKeyList** list) {                                \
        return MEMBER != nullptr ? MEMBER->getBundleKeyList(list) : ERR_GENERAL;              \
    }
