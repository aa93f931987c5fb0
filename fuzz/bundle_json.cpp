// Bundle documents from outside through the three serializers' fromJson: any document is
// refused with a code or read into a bundle (or list) that writes out and reads back again.
// Read as text by the integer-keyed serializer, a document gives the bundle its JSON value
// gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IDataBundleSerializer.h"
#include "packages/encoding/json/CJsonObjects.h"
#include "support/FuzzFramework.h"

using namespace Aldrix;
using Aldrix::encoding::json::ISafeJsonValue;

namespace {

template <class I>
I* create(const char* id) {
    void* p = nullptr;
    if (zqfuzz::frameworkUser()->createAldrixInterface(id, &p) != ALDRIX_OK || p == nullptr) {
        std::abort();
    }
    return static_cast<I*>(p);
}

template <class T>
void release(T*& p) {
    if (p != nullptr) {
        p->release();
        p = nullptr;
    }
}

// The value's compact text, final line feed included.
std::string compactText(ISafeJsonValue* value) {
    size_t length = 0;
    if (value->toString(nullptr, &length) != ERR_BUFFER_TOO_SMALL) {
        std::abort();
    }
    std::string text(length, '\0');
    if (value->toString(&text[0], &length) != ALDRIX_OK) {
        std::abort();
    }
    return text.c_str();
}

// The bundle's text form and its count of values.
std::string bundleText(const IIntDataBundleSerializer* ser, IIntDataBundle* bundle) {
    size_t count = 0;
    bundle->getBundleValueCount(count);
    size_t length = 0;
    if (ser->toJsonString(zqfuzz::frameworkUser(), bundle, nullptr, &length, nullptr) !=
        ERR_BUFFER_TOO_SMALL) {
        std::abort();
    }
    std::string text(length, '\0');
    if (ser->toJsonString(zqfuzz::frameworkUser(), bundle, &text[0], &length, nullptr) !=
        ALDRIX_OK) {
        std::abort();
    }
    return std::to_string(count) + " " + text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* s_plain = create<IDataBundleSerializer>("aldrix.IDataBundleSerializer");
    static auto* s_int = create<IIntDataBundleSerializer>("aldrix.IIntDataBundleSerializer");
    static auto* s_list =
        create<IIntDataBundleListSerializer>("aldrix.IIntDataBundleListSerializer");
    const IAldrixUser* user = zqfuzz::frameworkUser();

    const std::string text(reinterpret_cast<const char*>(data), size);
    // Read from text, a bundle is the one read from the text's JSON value, or neither reads.
    IIntDataBundle* viaText = nullptr;
    const bool textRead = s_int->fromJsonString(user, text.c_str(), &viaText) == ALDRIX_OK;
    ISafeJsonValue* json = nullptr;
    if (encoding::json::CJsonReaderImpl::instance()->loadFromJsonString(user, text.c_str(),
                                                                        &json) != ALDRIX_OK) {
        if (textRead) {
            std::abort();
        }
        return 0;
    }
    {
        IIntDataBundle* viaValue = nullptr;
        const bool valueRead = s_int->fromJson(user, json, &viaValue) == ALDRIX_OK;
        if (textRead != valueRead ||
            (textRead && bundleText(s_int, viaText) != bundleText(s_int, viaValue))) {
            std::abort();
        }
        release(viaValue);
        release(viaText);
    }

    IDataBundle* bundle = nullptr;
    if (s_plain->fromJson(user, json, &bundle) == ALDRIX_OK) {
        size_t count = 0;
        bundle->getBundleValueCount(count);
        ISafeJsonValue* out = nullptr;
        // A bundle left without writable entries (keys of 128 bytes or more are left out)
        // writes JSON null, which no bundle is read from.
        if (s_plain->toJson(user, bundle, &out, nullptr) == ALDRIX_OK && count > 0 &&
            !out->isNull()) {
            IDataBundle* again = nullptr;
            if (s_plain->fromJson(user, out, &again) != ALDRIX_OK) {
                std::abort();
            }
            release(again);
        }
        release(out);
    }
    release(bundle);

    IIntDataBundle* intBundle = nullptr;
    if (s_int->fromJson(user, json, &intBundle) == ALDRIX_OK) {
        ISafeJsonValue* out = nullptr;
        if (s_int->toJson(user, intBundle, &out, nullptr) == ALDRIX_OK) {
            IIntDataBundle* again = nullptr;
            if (s_int->fromJson(user, out, &again) != ALDRIX_OK) {
                std::abort();
            }
            release(again);
        }
        release(out);
        // The text form is written without the document; it must be the document's
        // compact text.
        size_t length = 0;
        if (s_int->toJsonString(user, intBundle, nullptr, &length, nullptr) ==
            ERR_BUFFER_TOO_SMALL) {
            std::string written(length, '\0');
            ISafeJsonValue* doc = nullptr;
            if (s_int->toJsonString(user, intBundle, &written[0], &length, nullptr) != ALDRIX_OK ||
                s_int->toJson(user, intBundle, &doc, nullptr) != ALDRIX_OK ||
                written.c_str() + std::string("\n") != compactText(doc)) {
                std::abort();
            }
            release(doc);
        } else {
            std::abort();
        }
    }
    release(intBundle);

    IIntDataBundleList* list = nullptr;
    if (s_list->fromJson(user, json, &list) == ALDRIX_OK) {
        ISafeJsonValue* out = nullptr;
        if (s_list->toJson(user, list, &out, nullptr) == ALDRIX_OK) {
            IIntDataBundleList* again = nullptr;
            if (s_list->fromJson(user, out, &again) != ALDRIX_OK) {
                std::abort();
            }
            release(again);
        }
        release(out);
    }
    release(list);
    json->release();
    return 0;
}
