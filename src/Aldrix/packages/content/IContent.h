// Content values: small typed values that the processes of one machine share per content
// class ("content.*"). Values live in one JSON file per class in the content directory; the
// content message center tells the processes that registered a class of every change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixUnknown.h"
#include "IAldrix.h"
#include "IDataBundle.h"

namespace Aldrix {
namespace content {

using ::Aldrix::PACKAGE_NAME_CONTENT;

// One name handed out by IContentNamesList: NUL-terminated, at most 63 characters.
struct _CONTENT_NAME_STRING {
    char name[64];
};

// The names stored in one content class, in ascending byte order.
class IContentNamesList : public IAldrixUnknown {
public:
    virtual uint64_t getCount() = 0;
    // Copies name `index` with its NUL; 0xE0010004 for an index past the end or a name of
    // 64 bytes or more (the record is left untouched).
    virtual ErrorCode getNameStringByIndex(uint64_t index, _CONTENT_NAME_STRING& out) = 0;

protected:
    ~IContentNamesList() = default;
};
ALDRIX_INTERFACE_IDS(IContentNamesList, "27BD8CD3-7DFE-4B85-9DC3-791945B5737A", "",
                     "content.27BD8CD3-7DFE-4B85-9DC3-791945B5737A")

// Told of the changes of the classes it was registered for; implemented by callers. The
// resolver holds no reference on it.
class IContentObserver : public IAldrixUnknown {
public:
    // `reason` is always 1; the answer is not used.
    virtual ErrorCode onContentChanged(const char* contentClass, const char* contentName,
                                       int32_t reason, const uint8_t* data, size_t length) = 0;

protected:
    ~IContentObserver() = default;
};

// Reads and writes content values and registers observers. `user` must not be null.
class IBundleContentResolver : public IAldrixUnknown {
public:
    virtual ErrorCode registerContentObserver(IAldrixUser* user, const char* contentClass,
                                              IContentObserver* observer) = 0;
    virtual ErrorCode unRegisterContentObserver(IAldrixUser* user, const char* contentClass,
                                                IContentObserver* observer) = 0;
    virtual bool hasContent(IAldrixUser* user, const char* contentClass,
                            const char* contentName) = 0;
    virtual ErrorCode getContentType(IAldrixUser* user, const char* contentClass,
                                     const char* contentName, VALUETYPE& type) = 0;
    virtual ErrorCode putContent(IAldrixUser* user, const char* contentClass,
                                 const char* contentName, VALUETYPE type, const void* data,
                                 size_t length, bool overwrite) = 0;
    // Caller-buffer protocol: 0xE0010005 with the needed length for a missing or too small
    // buffer; 0xE0011031 when the value has another type.
    virtual ErrorCode getContent(IAldrixUser* user, const char* contentClass,
                                 const char* contentName, VALUETYPE type, uint8_t* buffer,
                                 size_t* length) = 0;
    virtual ErrorCode getContentCount(IAldrixUser* user, const char* contentClass,
                                      size_t& count) = 0;
    virtual ErrorCode getContentNamesList(IAldrixUser* user, const char* contentClass,
                                          IContentNamesList** out) = 0;

protected:
    ~IBundleContentResolver() = default;
};
ALDRIX_INTERFACE_IDS(IBundleContentResolver, "2A27F2A0-5242-476E-9092-5227B75B4D56", "",
                     "content.2A27F2A0-5242-476E-9092-5227B75B4D56")

// The hub of change notices; one process of the machine starts it.
class IContentMessageCenter : public IAldrixUnknown {
public:
    virtual ErrorCode start(IAldrixUser* user) = 0;
    // Not supported: 0xE0010001; the server runs until the process ends.
    virtual ErrorCode stop(IAldrixUser* user) = 0;

protected:
    ~IContentMessageCenter() = default;
};
ALDRIX_INTERFACE_IDS(IContentMessageCenter, "A382FD2B-603E-466F-8738-CB4243A0231A", "",
                     "content.A382FD2B-603E-466F-8738-CB4243A0231A")

}  // namespace content
}  // namespace Aldrix
