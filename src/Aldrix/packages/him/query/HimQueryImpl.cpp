#include "packages/him/query/HimQueryImpl.h"

#include <strings.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "AldrixPackageImpl.h"

namespace Aldrix::him {

namespace {

bool operatorKnown(uint8_t op) {
    switch (op) {
        case ConstraintOp_Equal:
        case ConstraintOp_Greater:
        case ConstraintOp_LessEqual:
        case ConstraintOp_Less:
        case ConstraintOp_GreaterEqual:
            return true;
        default:
            return op >= ConstraintOp_Reserved64 && op <= ConstraintOp_EqualNoCase;
    }
}

bool typeOutOfRange(uint32_t type) {
    return type > 15;
}

// The result of an ordered comparison (-1, 0, 1) under an operator; 64 to 68 never match.
bool orderMatches(uint8_t op, int cmp) {
    switch (op) {
        case ConstraintOp_Equal:
            return cmp == 0;
        case ConstraintOp_Greater:
            return cmp > 0;
        case ConstraintOp_LessEqual:
            return cmp <= 0;
        case ConstraintOp_Less:
            return cmp < 0;
        case ConstraintOp_GreaterEqual:
            return cmp >= 0;
        default:
            return false;
    }
}

template <class T>
bool numberMatches(uint8_t op, const void* value, size_t valueLength, const void* operand,
                   size_t operandLength) {
    // A length that does not fit the type counts as a match.
    if (valueLength != sizeof(T) || operandLength != sizeof(T)) {
        return true;
    }
    T a;
    T b;
    std::memcpy(&a, value, sizeof(T));
    std::memcpy(&b, operand, sizeof(T));
    return orderMatches(op, a < b ? -1 : (b < a ? 1 : 0));
}

// A narrow text of `length` bytes, up to its first NUL.
std::string narrowText(const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    return std::string(p, strnlen(p, length));
}

std::wstring wideText(const void* bytes, size_t length) {
    const size_t units = length / sizeof(wchar_t);
    std::wstring text;
    for (size_t i = 0; i < units; ++i) {
        wchar_t c;
        std::memcpy(&c, static_cast<const unsigned char*>(bytes) + i * sizeof(wchar_t),
                    sizeof(wchar_t));
        if (c == L'\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

bool valueMatchSameType(uint8_t op, uint32_t type, const void* value, size_t valueLength,
                        const void* operand, size_t operandLength) {
    switch (type) {
        case VT_BOOL:
        case VT_UINT8:
            return numberMatches<uint8_t>(op, value, valueLength, operand, operandLength);
        case VT_INT8:
            return numberMatches<int8_t>(op, value, valueLength, operand, operandLength);
        case VT_INT16:
            return numberMatches<int16_t>(op, value, valueLength, operand, operandLength);
        case VT_UINT16:
            return numberMatches<uint16_t>(op, value, valueLength, operand, operandLength);
        case VT_INT32:
            return numberMatches<int32_t>(op, value, valueLength, operand, operandLength);
        case VT_UINT32:
            return numberMatches<uint32_t>(op, value, valueLength, operand, operandLength);
        case VT_INT64:
            return numberMatches<int64_t>(op, value, valueLength, operand, operandLength);
        case VT_UINT64:
            return numberMatches<uint64_t>(op, value, valueLength, operand, operandLength);
        case VT_UTF8:
        case VT_STRING: {
            const std::string a = narrowText(value, valueLength);
            const std::string b = narrowText(operand, operandLength);
            if (op == ConstraintOp_EqualNoCase) {
                return strcasecmp(a.c_str(), b.c_str()) == 0;
            }
            return orderMatches(op, sign(std::strcmp(a.c_str(), b.c_str())));
        }
        case VT_WSTRING: {
            const std::wstring a = wideText(value, valueLength);
            const std::wstring b = wideText(operand, operandLength);
            const uint8_t wideOp =
                op == ConstraintOp_EqualNoCase ? static_cast<uint8_t>(ConstraintOp_Equal) : op;
            return orderMatches(wideOp, sign(std::wcscmp(a.c_str(), b.c_str())));
        }
        default:
            return false;
    }
}

}  // namespace

// ---- constraint ----

ErrorCode HIM_ConstraintImpl::_init(uint8_t op, uint32_t type, const void* operand, size_t length) {
    if (typeOutOfRange(type) || length == 0 || operand == nullptr || !operatorKnown(op)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const auto* bytes = static_cast<const unsigned char*>(operand);
        std::vector<unsigned char> copy(bytes, bytes + length);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_op = op;
        m_type = type;
        m_operand.swap(copy);
        return ALDRIX_OK;
    });
}

ConstraintOp HIM_ConstraintImpl::getOperator() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<ConstraintOp>(m_op);
}

ErrorCode HIM_ConstraintImpl::getOperand(VALUETYPE& type, uint8_t* buffer, size_t* length) {
    if (length == nullptr) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    type = static_cast<VALUETYPE>(m_type);
    if (buffer == nullptr || *length < m_operand.size()) {
        *length = m_operand.size();
        return ERR_BUFFER_TOO_SMALL;
    }
    if (!m_operand.empty()) {
        std::memcpy(buffer, m_operand.data(), m_operand.size());
    }
    *length = m_operand.size();
    return ALDRIX_OK;
}

ErrorCode HIM_ConstraintImpl::matches(VALUETYPE type, const void* value, size_t length,
                                      bool& matched, bool lenient) {
    matched = false;
    if (typeOutOfRange(static_cast<uint32_t>(type)) || value == nullptr || length == 0) {
        return ERR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<uint32_t>(type) != m_type) {
        return lenient ? ALDRIX_OK : ERR_NOT_IMPL;
    }
    matched = valueMatchSameType(m_op, m_type, value, length, m_operand.data(), m_operand.size());
    return ALDRIX_OK;
}

ErrorCode HIM_ConstraintImpl::matches(const char* text, bool& matched) {
    matched = false;
    return text == nullptr ? ERR_INVALID_ARG : ERR_NOT_IMPL;
}

// ---- constraint list ----

ErrorCode HIM_ConstraintListImpl::matches(VALUETYPE type, const void* value, size_t length,
                                          bool& matched) {
    matched = false;
    if (typeOutOfRange(static_cast<uint32_t>(type)) || value == nullptr || length == 0) {
        return ERR_INVALID_ARG;
    }
    const size_t count = getCount();
    for (size_t i = 0; i < count; ++i) {
        HIM_Constraint* c = nullptr;
        if (_getInstanceByIndex(i, &c) != ALDRIX_OK) {
            break;
        }
        bool one = false;
        const ErrorCode rc = c->matches(type, value, length, one, false);
        c->release();
        if (rc != ALDRIX_OK) {
            return rc;
        }
        if (one) {
            matched = true;
            return ALDRIX_OK;
        }
    }
    return ALDRIX_OK;
}

ErrorCode HIM_ConstraintListImpl::matches(const char* text, bool& matched) {
    matched = false;
    HIM_Constraint* first = nullptr;
    if (_getInstanceByIndex(0, &first) != ALDRIX_OK) {
        return text == nullptr ? ERR_INVALID_ARG : ALDRIX_OK;
    }
    const ErrorCode rc = first->matches(text, matched);
    first->release();
    return rc;
}

// ---- query context ----

HIM_AnonyQueryContextImpl::~HIM_AnonyQueryContextImpl() {
    reset();
}

void HIM_AnonyQueryContextImpl::reset() {
    m_type = static_cast<ElementType>(0);
    m_resultFlags = 0;
    m_filterFlags = 0;
    m_filterOrder.clear();
    for (auto& entry : m_lists) {
        entry.second->release();
    }
    m_lists.clear();
}

ErrorCode HIM_AnonyQueryContextImpl::listOf(int64 flag, HIM_ConstraintListImpl** out) {
    auto found = m_lists.find(flag);
    if (found != m_lists.end()) {
        *out = found->second;
        return ALDRIX_OK;
    }
    HIM_ConstraintListImpl* list = new (std::nothrow) HIM_ConstraintListImpl();
    if (list == nullptr) {
        return ERR_NO_INTERFACE;
    }
    list->addRef();
    m_lists.emplace(flag, list);
    *out = list;
    return ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::addConstraint(int64 flag, uint8_t op, uint32_t type,
                                                   const void* operand, size_t length) {
    HIM_ConstraintImpl* constraint = new (std::nothrow) HIM_ConstraintImpl();
    if (constraint == nullptr) {
        return ERR_NO_INTERFACE;
    }
    constraint->addRef();
    ErrorCode rc = constraint->_init(op, type, operand, length);
    if (rc == ALDRIX_OK) {
        HIM_ConstraintListImpl* list = nullptr;
        rc = listOf(flag, &list);
        if (rc == ALDRIX_OK) {
            rc = list->addInstance(constraint);
        }
    }
    constraint->release();
    if (rc != ALDRIX_OK) {
        return rc;
    }
    m_filterFlags |= flag;
    m_filterOrder.push_back(flag);
    return ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::_initByKVArray(ElementType type, int64 resultFlags,
                                                    const _FILTER_ITEM* items, int count) {
    reset();
    if (count < 1) {
        m_type = type;
        m_resultFlags = resultFlags;
        return ALDRIX_OK;
    }
    return guarded([&]() -> ErrorCode {
        for (int i = 0; i < count; ++i) {
            const _FILTER_ITEM& item = items[i];
            if (item.flag == 0 || item.flag == -1 || typeOutOfRange(item.type)) {
                return ERR_INVALID_ARG;
            }
            const ErrorCode rc = addConstraint(item.flag, item.op, item.type, item.operand,
                                               static_cast<size_t>(item.length));
            if (rc != ALDRIX_OK) {
                return rc;
            }
        }
        m_type = type;
        m_resultFlags = resultFlags;
        return ALDRIX_OK;
    });
}

ErrorCode HIM_AnonyQueryContextImpl::_initByKVBundle(ElementType type, int64 resultFlags,
                                                     IIntDataBundle* bundle) {
    reset();
    m_type = type;
    m_resultFlags = resultFlags;
    if (bundle == nullptr) {
        return ALDRIX_OK;
    }
    const ErrorCode rc = guarded([&]() -> ErrorCode {
        IIntBundleKeyList* keys = nullptr;
        ErrorCode err = bundle->getBundleKeyList(&keys);
        if (err != ALDRIX_OK) {
            return err;
        }
        if (keys == nullptr) {
            reset();
            return ALDRIX_OK;
        }
        ALDRIX_PTR(IIntBundleKeyList, IIntBundleKeyList) held(keys);
        const size_t count = keys->getCount();
        for (size_t i = 0; i < count; ++i) {
            long long key = 0;
            err = keys->getKeyByIndex(i, key);
            if (err != ALDRIX_OK) {
                return err;
            }
            VALUETYPE valueType = static_cast<VALUETYPE>(-1);
            err = bundle->getBundleValueType(key, valueType);
            if (err != ALDRIX_OK) {
                return err;
            }
            size_t length = 0;
            err = bundle->getBundleValue(key, valueType, nullptr, &length);
            if (err != ERR_BUFFER_TOO_SMALL) {
                return err == ALDRIX_OK ? ERR_INVALID_ARG : err;
            }
            std::vector<unsigned char> value(length);
            err = bundle->getBundleValue(key, valueType, value.data(), &length);
            if (err != ALDRIX_OK) {
                return err;
            }
            err = addConstraint(key, ConstraintOp_Equal, static_cast<uint32_t>(valueType),
                                value.data(), length);
            if (err != ALDRIX_OK) {
                return err;
            }
        }
        return ALDRIX_OK;
    });
    if (rc != ALDRIX_OK) {
        reset();
    }
    return rc;
}

ErrorCode HIM_AnonyQueryContextImpl::getResultPropFlags(int64& out) {
    out = m_resultFlags;
    return ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::getResultPropFlagsList(IAldrixCommonList<int64>** out) {
    (void)out;
    return ERR_NOT_IMPL;
}

ErrorCode HIM_AnonyQueryContextImpl::getFilterPropFlags(int64& out) {
    out = m_filterFlags;
    return ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::getFilterPropFlagsList(IAldrixCommonList<int64>** out) {
    return out == nullptr ? ERR_INVALID_ARG : ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::getConstraints(int64 flag, HIM_ConstraintList** out) {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    auto found = m_lists.find(flag);
    if (found == m_lists.end()) {
        *out = nullptr;
        return ALDRIX_OK;
    }
    found->second->addRef();
    *out = found->second;
    return ALDRIX_OK;
}

ErrorCode HIM_AnonyQueryContextImpl::matches(int64 flag, VALUETYPE type, const void* value,
                                             size_t length, bool& matched) {
    const uint32_t t = static_cast<uint32_t>(type);
    const bool json = t >= VT_JSON_OBJECT && t <= 103;
    if (flag == 0 || value == nullptr || length == 0 || (t >= 16 && !json)) {
        return ERR_INVALID_ARG;
    }
    auto found = m_lists.find(flag);
    if (found == m_lists.end() || found->second->getCount() == 0) {
        matched = true;
        return ALDRIX_OK;
    }
    if (json) {
        return ERR_INVALID_ARG;
    }
    return found->second->matches(type, value, length, matched);
}

ErrorCode HIM_AnonyQueryContextImpl::matches(int64 flag, const char* text, bool& matched) {
    if (flag == 0 || text == nullptr) {
        return ERR_INVALID_ARG;
    }
    auto found = m_lists.find(flag);
    if (found == m_lists.end() || found->second->getCount() == 0) {
        matched = true;
        return ALDRIX_OK;
    }
    return found->second->matches(text, matched);
}

bool HIM_AnonyQueryContextImpl::hasQueryContext(int64 flag) {
    return flag == 0 ? !m_lists.empty() : m_lists.count(flag) != 0;
}

// ---- builder ----

namespace {

bool elementTypeValid(ElementType type) {
    return type >= 1 && type <= 255;
}

template <class Fill>
ErrorCode buildContext(HIM_AnonyQueryContext** out, Fill&& fill) {
    HIM_AnonyQueryContextImpl* context = new (std::nothrow) HIM_AnonyQueryContextImpl();
    if (context == nullptr) {
        return ERR_NO_INTERFACE;
    }
    context->addRef();
    const ErrorCode rc = fill(*context);
    if (rc != ALDRIX_OK) {
        context->release();
        return rc;
    }
    *out = context;
    return ALDRIX_OK;
}

}  // namespace

ErrorCode HIM_AnonyQueryContextBuilderImpl::buildFromKVBundle(IAldrixUser* user, ElementType type,
                                                              int64 resultFlags,
                                                              const IIntDataBundle* bundle,
                                                              HIM_AnonyQueryContext** out) {
    if (user == nullptr || out == nullptr || !elementTypeValid(type)) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return buildContext(out, [&](HIM_AnonyQueryContextImpl& context) {
            return context._initByKVBundle(type, resultFlags, const_cast<IIntDataBundle*>(bundle));
        });
    });
}

ErrorCode HIM_AnonyQueryContextBuilderImpl::buildFromKVArray(IAldrixUser* user, ElementType type,
                                                             int64 resultFlags, _FILTER_ITEM* items,
                                                             int count,
                                                             HIM_AnonyQueryContext** out) {
    if (user == nullptr || items == nullptr || out == nullptr || resultFlags == 0 ||
        !elementTypeValid(type) || count == 0) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return buildContext(out, [&](HIM_AnonyQueryContextImpl& context) {
            return context._initByKVArray(type, resultFlags, items, count);
        });
    });
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "9A43C2BA-E5A3-47AB-A748-D2AAFBF2BA49", 2,
                        HIM_AnonyQueryContextBuilderImpl);

}  // namespace Aldrix::him
