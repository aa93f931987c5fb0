// The host's data by kind ("quorvex.misc.IQuorvexMisc"): kind 1, the server tasks saved in
// the report data cache. One object per process, never freed.
#pragma once

#include "AldrixObject.h"
#include "IMisc.h"

namespace Quorvex {
namespace misc {

class QuorvexMiscImpl : public Aldrix::CObjectBaseImpl<QuorvexMiscImpl, IQuorvexMisc>,
                        public Aldrix::singleton_object {
public:
    QuorvexMiscImpl();

    // No bundle stands behind these: each answers 0xE0010000.
    Aldrix::ErrorCode clearBundle() override;
    Aldrix::ErrorCode cloneBundle(Aldrix::IDataBundleBase* target, bool overwrite) override;
    Aldrix::ErrorCode hasBundleValue(const char* key, bool& present) override;
    Aldrix::ErrorCode eraseBundleValue(const char* key) override;
    Aldrix::ErrorCode getBundleValueType(const char* key, Aldrix::VALUETYPE& type) override;
    Aldrix::ErrorCode putBundleValue(const char* key, Aldrix::VALUETYPE type, const void* data,
                                     size_t length, bool overwrite) override;
    Aldrix::ErrorCode getBundleValue(const char* key, Aldrix::VALUETYPE type, unsigned char* buffer,
                                     size_t* length) override;
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override;
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IBundleKeyList** list) override;

    uint32_t interfaceVersion(Aldrix::IAldrixUser* user) override;
    Aldrix::ErrorCode getQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                          Aldrix::IDataBundleList** out) override;
    Aldrix::ErrorCode removeQuorvexMiscInfos(Aldrix::IAldrixUser* user, int kind,
                                             Aldrix::IDataBundle* item) override;

    // The one object through the package factory, asked for `id`.
    static Aldrix::ErrorCode create(const char* id, void** out);
};

}  // namespace misc
}  // namespace Quorvex
