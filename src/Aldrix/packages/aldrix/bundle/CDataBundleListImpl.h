// Ordered lists of counted bundle references.
#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "AldrixObject.h"
#include "IDataBundle.h"

namespace Aldrix {

// The storage and operations of an interface list; the list classes forward to it.
template <class I, class Ptr>
class IAldrixInterfaceListImplBase {
protected:
    IAldrixInterfaceListImplBase() = default;
    ~IAldrixInterfaceListImplBase() {
        // Items go from the last to the first.
        while (!m_items.empty()) {
            m_items.pop_back();
        }
    }

    size_t _getCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

    ErrorCode _getInstanceByIndex(size_t index, I** out) {
        if (out == nullptr) {
            return ERR_INVALID_ARG;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_items.size()) {
            return ERR_INVALID_ARG;
        }
        I* item = m_items[index].get();
        item->addRef();
        *out = item;
        return ALDRIX_OK;
    }

    ErrorCode _addInstance(I* item) {
        if (item == nullptr) {
            return ERR_INVALID_ARG;
        }
        item->addRef();
        Ptr held(item);
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_items.push_back(std::move(held));
        } catch (const std::bad_alloc&) {
            return ERR_OUT_OF_MEMORY;
        }
        return ALDRIX_OK;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Ptr> m_items;
};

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
