// The storage and operations of a list of counted interface references, for the objects that
// implement a list interface (bundle lists, element lists): the list class forwards to it.
#pragma once

#include <mutex>
#include <new>
#include <vector>

#include "AldrixDefs.h"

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

}  // namespace Aldrix
