#include "packages/him/HIM_ElementGenImpl.h"

#include "packages/him/diskfile/HIM_DiskFileImpl.h"
#include "packages/him/process/HIM_ProcessImpl.h"
#include "packages/him/user/HIM_UserImpl.h"

namespace Aldrix::him {

HIM_ElementGenImpl::HIM_ElementGenImpl() {
    m_inner = createBuiltin<IIntDataBundle>(ALDRIXInterface_package_IIntDataBundle);
}

ErrorCode HIM_ElementGenImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    const InterfaceIdSet ids = interfaceIds<HIM_ElementGen>();
    if (detail::sameId(ids.shortId, name) || detail::sameId(ids.fullId, name)) {
        *out = static_cast<HIM_ElementGen*>(this);
        return ALDRIX_OK;
    }
    if (detail::sameId("IAldrixUnknown", name) || detail::sameId("aldrix.IAldrixUnknown", name)) {
        *out = static_cast<IAldrixUnknown*>(static_cast<HIM_ElementGen*>(this));
        return ALDRIX_OK;
    }
    return ERR_NO_INTERFACE;
}

ErrorCode HIM_ElementGenImpl::clearBundle() {
    return m_inner ? m_inner->clearBundle() : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::cloneBundle(IIntDataBundleBase* target, bool overwrite) {
    return m_inner ? m_inner->cloneBundle(target, overwrite) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::hasBundleValue(long long key, bool& present) {
    return m_inner ? m_inner->hasBundleValue(key, present) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::eraseBundleValue(long long key) {
    return m_inner ? m_inner->eraseBundleValue(key) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::getBundleValueType(long long key, VALUETYPE& type) {
    return m_inner ? m_inner->getBundleValueType(key, type) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::putBundleValue(long long key, VALUETYPE type, const void* data,
                                             size_t length, bool overwrite) {
    return m_inner ? m_inner->putBundleValue(key, type, data, length, overwrite) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::getBundleValue(long long key, VALUETYPE type, unsigned char* buffer,
                                             size_t* length) {
    return m_inner ? m_inner->getBundleValue(key, type, buffer, length) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::getBundleValueCount(size_t& count) {
    return m_inner ? m_inner->getBundleValueCount(count) : ERR_GENERAL;
}
ErrorCode HIM_ElementGenImpl::getBundleKeyList(IIntBundleKeyList** list) {
    return m_inner ? m_inner->getBundleKeyList(list) : ERR_GENERAL;
}

ErrorCode HIM_ElementGenImpl::createElement(IAldrixUser* user, ElementType type,
                                            HIM_SystemElement** out) {
    if (type < 1 || type > 255 || user == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        switch (type) {
            case ElementType_DiskFile:
                return makeObject<HIM_DiskFileImpl>(out) == ALDRIX_OK ? ALDRIX_OK
                                                                      : ERR_NO_INTERFACE;
            case ElementType_Process:
                return makeObject<HIM_ProcessImpl>(out) == ALDRIX_OK ? ALDRIX_OK : ERR_NO_INTERFACE;
            default:
                return ERR_NOT_IMPL;
        }
    });
}

ErrorCode HIM_ElementGenImpl::run(HIM_AnonyQueryContext* ctx, HIM_SystemElementList** out,
                                  IAldrixEnumControllerEx<HIM_SystemElement>* controller) {
    int64 flags = 0;
    ctx->getResultPropFlags(flags);
    switch (ctx->getElementType()) {
        case ElementType_User:
            return HIM_UserImpl::genUsers(flags, out, ctx, controller);
        case ElementType_DiskFile:
            return HIM_DiskFileImpl::genFiles(flags, out, ctx, controller);
        case ElementType_Process:
            return HIM_ProcessImpl::genProcesses(flags, out, ctx, controller, 0);
        default:
            return ERR_NOT_IMPL;
    }
}

ErrorCode HIM_ElementGenImpl::genElements(IAldrixUser* user, HIM_AnonyQueryContext* ctx,
                                          HIM_SystemElementList** out, uint32_t) {
    if (ctx == nullptr || user == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode { return run(ctx, out, nullptr); });
}

ErrorCode HIM_ElementGenImpl::genElementsEx(
    IAldrixUser* user, HIM_AnonyQueryContext* ctx,
    IAldrixEnumControllerEx<HIM_SystemElement>* controller) {
    if (ctx == nullptr || user == nullptr || controller == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode { return run(ctx, nullptr, controller); });
}

}  // namespace Aldrix::him
