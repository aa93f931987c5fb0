// Ordered lists of counted bundle references.
#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "AldrixInterfaceList.h"
#include "AldrixObject.h"
#include "IDataBundle.h"

namespace Aldrix {

class CDataBundleListImpl
    : public CObjectBaseImpl<CDataBundleListImpl, IDataBundleList>,
      public IAldrixInterfaceListImplBase<IDataBundle, ALDRIX_PTR(IDataBundle, IDataBundle)> {
public:
    size_t getCount() const override { return _getCount(); }
    ErrorCode getInstanceByIndex(size_t index, IDataBundle** out) override {
        return _getInstanceByIndex(index, out);
    }
    ErrorCode addInstance(IDataBundle* item) override { return _addInstance(item); }
};

class CIntDataBundleListImpl
    : public CObjectBaseImpl<CIntDataBundleListImpl, IIntDataBundleList>,
      public IAldrixInterfaceListImplBase<IIntDataBundle,
                                          ALDRIX_PTR(IIntDataBundle, IIntDataBundle)> {
public:
    size_t getCount() const override { return _getCount(); }
    ErrorCode getInstanceByIndex(size_t index, IIntDataBundle** out) override {
        return _getInstanceByIndex(index, out);
    }
    ErrorCode addInstance(IIntDataBundle* item) override { return _addInstance(item); }
};

}  // namespace Aldrix
