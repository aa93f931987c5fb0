// The object model: the implementation template every framework object instantiates, the
// three kinds of object (per request, singleton, static instance), creator-table entries,
// the owning smart pointer and the caller-buffer protocol.
#pragma once

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "AldrixUnknown.h"

namespace Aldrix {

class IAldrixUser;

// Counts returned by objects that are never freed.
inline constexpr uint32_t kSingletonRefCount = 20000;
inline constexpr uint32_t kDefaultUserRefCount = 10000;

namespace detail {
inline bool sameId(const char* a, const char* b) {
    return a[0] != '\0' && std::strcmp(a, b) == 0;
}
}  // namespace detail

// The primary table of every object. Callers never see it: they hold pointers to the
// interface sub-objects.
class CObjectBase {
public:
    // Drops resources before destruction; the default does nothing.
    virtual void FinalRelease() {}
    virtual void DestroyInstance() = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;
    virtual ErrorCode queryInterface(const char* name, void** out) = 0;

protected:
    virtual ~CObjectBase() = default;
};

// Locking and creation policies named by the object model; counting needs no lock.
struct empty_locker {};
template <class C>
struct default_object_creator {
    static C* create() { return new (std::nothrow) C(); }
    static void destroy(C* p) { delete p; }
};

// Marks a class as a process-wide singleton: addRef/release answer 20000 and change nothing.
struct singleton_object {};

// Implementation template: C is the class itself, Interfaces the interfaces it implements
// (first one gives the IAldrixUnknown sub-object). A class derived from singleton_object is
// a singleton; otherwise it is counted and freed by its last release.
template <class C, class... Interfaces>
class CObjectBaseImpl : public CObjectBase, public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    uint32_t addRef() override {
        if constexpr (std::is_base_of_v<singleton_object, C>) {
            return kSingletonRefCount;
        } else {
            return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
        }
    }

    uint32_t release() override {
        if constexpr (std::is_base_of_v<singleton_object, C>) {
            return kSingletonRefCount;
        } else {
            uint32_t now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
            if (now == 0) {
                FinalRelease();
                DestroyInstance();
            }
            return now;
        }
    }

    ErrorCode queryInterface(const char* name, void** out) override {
        if (name == nullptr || out == nullptr) {
            return ERR_INVALID_ARG;
        }
        void* found = findInterface(name);
        if (found == nullptr) {
            return ERR_NO_INTERFACE;
        }
        *out = found;
        m_refCount.fetch_add(1, std::memory_order_relaxed);
        return ALDRIX_OK;
    }

    void DestroyInstance() override { default_object_creator<C>::destroy(static_cast<C*>(this)); }

    // The IAldrixUnknown sub-object handed to callers.
    IAldrixUnknown* unknown() { return static_cast<IAldrixUnknown*>(static_cast<First*>(this)); }

    // Per request: a new object with one reference in *out.
    template <class... Args>
    static ErrorCode InternalCreateInstance(IAldrixUnknown** out, Args&&... args) {
        if (out == nullptr) {
            return ERR_INVALID_ARG;
        }
        if constexpr (std::is_base_of_v<singleton_object, C>) {
            static_assert(sizeof...(Args) == 0, "singletons take no constructor arguments");
            C* obj = instancePointer();
            if (obj == nullptr) {
                return ERR_OUT_OF_MEMORY;
            }
            *out = obj->unknown();
            (*out)->addRef();
            return ALDRIX_OK;
        } else {
            C* obj = new (std::nothrow) C(std::forward<Args>(args)...);
            if (obj == nullptr) {
                return ERR_OUT_OF_MEMORY;
            }
            void* p = nullptr;
            ErrorCode rc = obj->queryInterface("IAldrixUnknown", &p);
            if (rc != ALDRIX_OK) {
                obj->DestroyInstance();
                return rc;
            }
            *out = static_cast<IAldrixUnknown*>(p);
            return ALDRIX_OK;
        }
    }

    // Singleton: the object itself for direct calls inside the library; no reference taken.
    static C* instance() { return instancePointer(); }

protected:
    CObjectBaseImpl() = default;
    ~CObjectBaseImpl() override = default;

    // Interface names the object answers beyond its interfaces' identifier forms; classes
    // that answer fewer or other names override findInterface.
    void* findInterface(const char* name) {
        if (std::strcmp(name, "IAldrixUnknown") == 0 ||
            std::strcmp(name, "aldrix.IAldrixUnknown") == 0) {
            return unknown();
        }
        void* found = nullptr;
        ((found == nullptr ? (found = matchInterface<Interfaces>(name)) : found), ...);
        return found;
    }

    template <class I>
    void* matchInterface(const char* name) {
        constexpr InterfaceIdSet ids = interfaceIds<I>();
        if (detail::sameId(ids.shortId, name) || detail::sameId(ids.subId, name) ||
            detail::sameId(ids.fullId, name)) {
            return static_cast<I*>(static_cast<C*>(this));
        }
        return nullptr;
    }

    std::atomic<uint32_t> m_refCount{0};

private:
    static C* instancePointer() {
        // One construction under concurrent first use; never destroyed.
        static C* s_instance = default_object_creator<C>::create();
        return s_instance;
    }
};

// Process-wide single instance of a plain class, made on first use and never destroyed.
template <class C, int N = 0>
class static_single_instance {
public:
    static_single_instance() : m_p(get()) {}
    C* operator->() const { return m_p; }
    C& operator*() const { return *m_p; }
    C* ptr() const { return m_p; }
    static C* get() {
        static C* s = new C();
        return s;
    }

private:
    C* m_p;
};

// Binds an interface type to its identifier constant.
template <class I, const char* Id>
struct _object_NAME {
    using interface_type = I;
    static constexpr const char* name() { return Id; }
};

// Owning smart pointer over an interface: holds one reference.
template <class ObjName>
class _smart_ptr_t {
public:
    using I = typename ObjName::interface_type;

    _smart_ptr_t() = default;
    // Adopts a reference handed out by a creation (no addRef).
    explicit _smart_ptr_t(I* adopted) : m_p(adopted) {}
    _smart_ptr_t(const _smart_ptr_t& o) : m_p(o.m_p) {
        if (m_p) {
            m_p->addRef();
        }
    }
    _smart_ptr_t(_smart_ptr_t&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    // From a smart pointer of another interface: queries the source for our short name.
    template <class Other>
    explicit _smart_ptr_t(const _smart_ptr_t<Other>& o) {
        if (o.get() != nullptr) {
            void* p = nullptr;
            if (o.get()->queryInterface(interfaceIds<I>().shortId, &p) == ALDRIX_OK) {
                m_p = static_cast<I*>(p);
            }
        }
    }
    ~_smart_ptr_t() { reset(); }

    _smart_ptr_t& operator=(const _smart_ptr_t& o) {
        if (o.m_p != m_p) {
            I* old = m_p;
            m_p = o.m_p;
            if (m_p) {
                m_p->addRef();
            }
            if (old) {
                old->release();
            }
        }
        return *this;
    }
    _smart_ptr_t& operator=(_smart_ptr_t&& o) noexcept {
        if (this != &o) {
            reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }

    void reset() {
        if (m_p) {
            I* old = m_p;
            m_p = nullptr;
            old->release();
        }
    }
    // Adopts a new reference (for out-parameters: pass ptr.receive()).
    I** receive() {
        reset();
        return &m_p;
    }
    void** receiveVoid() {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    I* detach() {
        I* p = m_p;
        m_p = nullptr;
        return p;
    }
    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    static constexpr const char* interfaceName() { return ObjName::name(); }

private:
    I* m_p = nullptr;
};

// The smart pointer for interface I, named by its full identifier.
#define ALDRIX_PTR(ns_I, I) \
    ::Aldrix::_smart_ptr_t<::Aldrix::_object_NAME<ns_I, ALDRIXInterface_package_##I>>

// One entry of a package's creator table.
template <class C>
struct CBaseObjectCreator {
    static ErrorCode CheckAndCreate(const IAldrixUser* user, const char* supportedName,
                                    const char* requestedName, void** out) {
        (void)user;
        if (supportedName == nullptr || requestedName == nullptr ||
            std::strcmp(supportedName, requestedName) != 0) {
            return ERR_NO_INTERFACE;
        }
        IAldrixUnknown* obj = nullptr;
        ErrorCode rc = C::InternalCreateInstance(&obj);
        if (static_cast<int32_t>(rc) >= 0 && obj != nullptr) {
            obj->queryInterface(requestedName, out);
            obj->release();
        }
        return rc;
    }
};

// Caller-buffer protocol: `*len` is the capacity on entry and the text length plus one on
// return; a missing or too small buffer gives 0xE0010005 and writes nothing.
inline ErrorCode copyTextOut(const char* text, size_t textLen, char* buf, size_t* len) {
    if (len == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (buf == nullptr || *len <= textLen) {
        *len = textLen + 1;
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buf, text, textLen);
    buf[textLen] = '\0';
    *len = textLen + 1;
    return ALDRIX_OK;
}
inline ErrorCode copyTextOut(const std::string& text, char* buf, size_t* len) {
    return copyTextOut(text.data(), text.size(), buf, len);
}

// Runs `body` and turns any C++ exception into an error code, so none crosses an interface.
template <class F>
ErrorCode guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    } catch (...) {
        return ERR_GENERAL;
    }
}

}  // namespace Aldrix
