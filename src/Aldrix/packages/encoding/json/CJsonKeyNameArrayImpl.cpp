#include "CJsonKeyNameArrayImpl.h"

#include <new>

namespace Aldrix {
namespace encoding {
namespace json {

ErrorCode CJsonKeyNameArrayImpl::create(CJsonKeyNameArrayImpl** out) {
    auto* made = new (std::nothrow) CJsonKeyNameArrayImpl();
    if (made == nullptr) {
        return ERR_NO_INTERFACE;
    }
    made->addRef();
    *out = made;
    return ALDRIX_OK;
}

ErrorCode CJsonKeyNameArrayImpl::getKey(size_t index, char* buffer, size_t* length) const {
    if (length == nullptr || index >= m_names.size()) {
        return ERR_INVALID_ARG;
    }
    return copyTextOut(m_names[index], buffer, length);
}

ErrorCode CJsonKeyNameArrayImpl::push(const char* name, size_t length) {
    if (name == nullptr || length == 0) {
        return ALDRIX_OK;
    }
    try {
        m_names.emplace_back(name, length);
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    return ALDRIX_OK;
}

}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
