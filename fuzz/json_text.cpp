// JSON text from outside: parsed by the reader (text and file forms), walked, written and
// parsed again to the same text.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ISafeJson.h"
#include "packages/encoding/json/CJsonObjects.h"
#include "support/FuzzScratch.h"

using namespace Aldrix;
using namespace Aldrix::encoding::json;

namespace {

// The pointer is the address of one static byte, not of a real object. It serves as a non-null
// value to pass along; calling a method through it would be undefined behaviour.
const IAldrixUser* anyUser() {
    static const char token = 0;
    return reinterpret_cast<const IAldrixUser*>(&token);
}

// Asks for the length with a null buffer, then fills a buffer of that size. The length counts the
// closing NUL, so a reported 4 yields a string of 3 characters.
std::string textOf(ISafeJsonFastWriter* writer, const ISafeJsonValue* v) {
    size_t length = 0;
    if (writer->writeToString(anyUser(), v, nullptr, &length) != ERR_BUFFER_TOO_SMALL) {
        std::abort();
    }
    std::vector<char> buffer(length);
    if (writer->writeToString(anyUser(), v, buffer.data(), &length) != ALDRIX_OK) {
        std::abort();
    }
    return std::string(buffer.data(), length - 1);
}

// Touches every member and element, as a caller walking a document does.
void walk(ISafeJsonValue* v, int depth) {
    // The root is depth 0, so values down to depth 64 are visited and anything deeper is skipped,
    // which bounds this function's own recursion.
    if (depth > 64) {
        return;
    }
    ErrorCode error = 0;
    ISafeJsonKeyNameArray* names = nullptr;
    if (v->getKeyNames(&names) == ALDRIX_OK && names != nullptr) {
        for (size_t i = 0; i < names->size(); ++i) {
            size_t length = 0;
            names->getKey(i, nullptr, &length);
            // If the length query leaves length at 0, the extra byte still gives the next call a
            // valid buffer.
            std::vector<char> name(length + 1);
            if (names->getKey(i, name.data(), &length) == ALDRIX_OK) {
                // Members and array items are borrowed from their parent and not released here,
                // unlike the name list.
                if (ISafeJsonValue* member = v->getValueByNameNoInsert(name.data(), &error)) {
                    walk(member, depth + 1);
                }
            }
        }
        names->release();
    }
    const unsigned n = v->isArray() ? v->size(&error) : 0;
    for (unsigned i = 0; i < n && i < 64; ++i) {
        if (ISafeJsonValue* item = v->getValueByIndexNoInsert(i, &error)) {
            walk(item, depth + 1);
        }
    }
    size_t length = 0;
    // These conversions run on values of every type, and their results are dropped: only a crash
    // counts.
    v->toStyledString(nullptr, &length);
    v->asCString(&error);
    v->asInt64(0, &error);
    v->asDouble(0, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CJsonReaderImpl* reader = CJsonReaderImpl::instance();
    IAldrixUnknown* unk = nullptr;
    if (CJsonWriterImpl::InternalCreateInstance(&unk) != ALDRIX_OK) {
        std::abort();
    }
    void* p = nullptr;
    unk->queryInterface("json.ISafeJsonFastWriter", &p);
    // The interface queried above holds its own reference, released at the end of the run, so this
    // first one can go now.
    unk->release();
    auto* writer = static_cast<ISafeJsonFastWriter*>(p);

    ISafeJsonValue* root = nullptr;
    // Parsing stops at the first NUL in the input, because only a C string is passed.
    const ErrorCode rc = reader->loadFromJsonString(anyUser(), text.c_str(), &root);
    if ((rc == ALDRIX_OK) != (root != nullptr)) {
        std::abort();
    }
    if (root != nullptr) {
        walk(root, 0);
        // The comparison starts from written text, since spacing in the input need not survive
        // parsing.
        const std::string once = textOf(writer, root);
        ISafeJsonValue* again = nullptr;
        if (reader->loadFromJsonString(anyUser(), once.c_str(), &again) != ALDRIX_OK) {
            std::abort();
        }
        if (textOf(writer, again) != once) {
            std::abort();
        }
        again->release();
        root->release();
    }

    // The file form reads the same bytes (NULs included) through the read policy.
    static const std::string s_path = zqfuzz::scratchDir("json") + "/in.json";
    // Opening with "wb" drops the bytes of a longer earlier input, and the close below flushes the
    // new ones before the reader opens the path.
    FILE* f = std::fopen(s_path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        ISafeJsonValue* fromFile = nullptr;
        const ErrorCode fileRc =
            reader->loadFromFile(anyUser(), s_path.c_str(), &fromFile, JsonFileType_Plain);
        if ((fileRc == ALDRIX_OK) != (fromFile != nullptr)) {
            std::abort();
        }
        if (fromFile != nullptr) {
            fromFile->release();
        }
    }
    writer->release();
    return 0;
}
