// A bundle whose values live in an exchangeable inner bundle.
#pragma once

#include <mutex>

#include "AldrixObject.h"
#include "IDataBundle.h"

namespace Aldrix {

class CSwappableBundleImpl : public CObjectBaseImpl<CSwappableBundleImpl, ISwappableBundle> {
public:
    // Starts with a new, empty bundle as its inner bundle.
    CSwappableBundleImpl();
    ~CSwappableBundleImpl() override;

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

    ErrorCode swap(ISwappableBundle* other) override;
    void attach(IDataBundle* inner, IDataBundle** previous) override;
    IDataBundle* detach() override;
    IDataBundle* getInnerData() override;

private:
    template <class F>
    ErrorCode forward(F&& op);

    std::mutex m_mutex;
    IDataBundle* m_inner = nullptr;
};

}  // namespace Aldrix
