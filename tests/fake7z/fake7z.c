/* Stand-in for a 7-Zip engine that must be refused: built either with an interface layout
 * other than ours (FAKE7Z_INTERFACE_TYPE) or without one of the required exports
 * (FAKE7Z_OMIT_EXPORT). It has no formats. */
#include <stdint.h>
#include <string.h>

#define FAKE7Z_EXPORT __attribute__((visibility("default")))

typedef struct {
    uint16_t vt;
    uint16_t reserved[3];
    uint64_t value;
} FakeVariant;

#ifndef FAKE7Z_INTERFACE_TYPE
#define FAKE7Z_INTERFACE_TYPE 0
#endif

static const int32_t kNotImpl = (int32_t)0x80004001u;

FAKE7Z_EXPORT int32_t GetModuleProp(uint32_t id, FakeVariant* v) {
    memset(v, 0, sizeof(*v));
    if (id == 0) {
        v->vt = 19;
        v->value = FAKE7Z_INTERFACE_TYPE;
    }
    return 0;
}
FAKE7Z_EXPORT int32_t VariantClear(FakeVariant* v) {
    memset(v, 0, sizeof(*v));
    return 0;
}
FAKE7Z_EXPORT int32_t CreateDecoder(uint32_t i, const void* iid, void** out) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t CreateEncoder(uint32_t i, const void* iid, void** out) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t CreateObject(const void* cls, const void* iid, void** out) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetHandlerProperty(uint32_t id, FakeVariant* v) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetHandlerProperty2(uint32_t f, uint32_t id, FakeVariant* v) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetHashers(void** out) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetIsArc(uint32_t f, void** out) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetMethodProperty(uint32_t c, uint32_t id, FakeVariant* v) {
    return kNotImpl;
}
FAKE7Z_EXPORT int32_t GetNumberOfFormats(uint32_t* n) {
    *n = 0;
    return 0;
}
FAKE7Z_EXPORT int32_t GetNumberOfMethods(uint32_t* n) {
    *n = 0;
    return 0;
}
FAKE7Z_EXPORT int32_t SetCaseSensitive(int32_t on) {
    return 0;
}
FAKE7Z_EXPORT int32_t SetCodecs(void* codecs) {
    return 0;
}
#ifndef FAKE7Z_OMIT_EXPORT
FAKE7Z_EXPORT int32_t SetLargePageMode(void) {
    return 0;
}
#endif
