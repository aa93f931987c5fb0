// The element generator.
#pragma once

#include "packages/him/HimElementImpl.h"
#include "packages/him/IHimElementGen.h"

namespace Aldrix::him {

class HIM_ElementGenImpl : public CObjectBaseImpl<HIM_ElementGenImpl, HIM_ElementGen>,
                           public singleton_object {
public:
    HIM_ElementGenImpl();

    // Its own ids and IAldrixUnknown; never the bundle ids.
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode clearBundle() override;
    ErrorCode cloneBundle(IIntDataBundleBase* target, bool overwrite) override;
    ErrorCode hasBundleValue(long long key, bool& present) override;
    ErrorCode eraseBundleValue(long long key) override;
    ErrorCode getBundleValueType(long long key, VALUETYPE& type) override;
    ErrorCode putBundleValue(long long key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override;
    ErrorCode getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override;
    ErrorCode getBundleValueCount(size_t& count) override;
    ErrorCode getBundleKeyList(IIntBundleKeyList** list) override;

    ErrorCode createElement(IAldrixUser* user, ElementType type, HIM_SystemElement** out) override;
    ErrorCode genElements(IAldrixUser* user, HIM_AnonyQueryContext* ctx,
                          HIM_SystemElementList** out, uint32_t) override;
    ErrorCode genElementsEx(IAldrixUser* user, HIM_AnonyQueryContext* ctx,
                            IAldrixEnumControllerEx<HIM_SystemElement>* controller) override;

private:
    ErrorCode run(HIM_AnonyQueryContext* ctx, HIM_SystemElementList** out,
                  IAldrixEnumControllerEx<HIM_SystemElement>* controller);

    IIntDataBundle* m_inner = nullptr;  // lives as long as the process
};

}  // namespace Aldrix::him
