// The settings store: forwards the bundle operations to the file-backed bundle of one
// section in the framework's bundle directory.
#pragma once

#include "AldrixObject.h"
#include "ISettingStrorage.h"

namespace Aldrix {

class CFileDataBundleImpl;

class CSettingStrorageImpl : public CObjectBaseImpl<CSettingStrorageImpl, ISettingStrorage> {
public:
    CSettingStrorageImpl() = default;
    ~CSettingStrorageImpl() override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(const char* key, bool& present) override;
    ErrorCode eraseBundleValue(const char* key) override;
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override;
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IBundleKeyList** list) override;
    ErrorCode openStrorage(const char* name) override;

    // Whether `name` stays inside the bundle directory: not absolute, no ".." component.
    static bool isSafeSectionName(const char* name);

private:
    // The bound bundle: one reference held through m_bundle, which m_file points into.
    IDataBundle* m_bundle = nullptr;
    CFileDataBundleImpl* m_file = nullptr;
};

}  // namespace Aldrix
