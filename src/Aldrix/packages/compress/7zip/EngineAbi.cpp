#include "EngineAbi.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "system/timeutil.h"

namespace Aldrix {
namespace compress {

namespace {

constexpr uint32_t kMaxBstrChars = 0x3FFFFFFC;
constexpr uint32_t kMaxBstrBytes = 0xFFFFFFF2;
constexpr uint64_t kTicksPerSecond = 10000000;

// One block: the byte length, the text rounded up to whole characters, a zero character.
BSTR allocBstr(const void* src, uint32_t byteLen) {
    size_t textBytes = (static_cast<size_t>(byteLen) + 3) & ~static_cast<size_t>(3);
    char* block = static_cast<char*>(std::calloc(1, sizeof(uint32_t) + textBytes + 4));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &byteLen, sizeof(byteLen));
    if (src != nullptr && byteLen != 0) {
        std::memcpy(block + sizeof(uint32_t), src, byteLen);
    }
    return reinterpret_cast<BSTR>(block + sizeof(uint32_t));
}

uint64_t toTicks(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME fromTicks(uint64_t ticks) {
    return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Seconds to add to local time to get UTC (negative east of Greenwich).
int64_t localBiasSeconds() {
    struct tm local {};
    if (!sys::time::localTime(time(nullptr), &local)) {
        return 0;
    }
    return -static_cast<int64_t>(local.tm_gmtoff);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* src) {
    if (src == nullptr) {
        return nullptr;
    }
    size_t n = std::wcslen(src);
    if (n > kMaxBstrChars) {
        return nullptr;
    }
    return SysAllocStringLen(src, static_cast<uint32_t>(n));
}

BSTR SysAllocStringLen(const OLECHAR* src, uint32_t n) {
    if (n > kMaxBstrChars) {
        return nullptr;
    }
    return allocBstr(src, n * static_cast<uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* src, uint32_t len) {
    if (len > kMaxBstrBytes) {
        return nullptr;
    }
    return allocBstr(src, len);
}

void SysFreeString(BSTR s) {
    if (s != nullptr) {
        std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
    }
}

uint32_t SysStringByteLen(BSTR s) {
    if (s == nullptr) {
        return 0;
    }
    uint32_t len = 0;
    std::memcpy(&len, reinterpret_cast<const char*>(s) - sizeof(uint32_t), sizeof(len));
    return len;
}

uint32_t SysStringLen(BSTR s) {
    return SysStringByteLen(s) / static_cast<uint32_t>(sizeof(OLECHAR));
}

HRESULT VariantClear(PROPVARIANT* v) {
    if (v == nullptr) {
        return E_INVALIDARG;
    }
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    }
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->uhVal = 0;
    return S_OK;
}

HRESULT VariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
    if (dst == nullptr || src == nullptr) {
        return E_INVALIDARG;
    }
    // Clearing first would free the very text we are asked to copy.
    if (dst == src) {
        return S_OK;
    }
    VariantClear(dst);
    if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
        BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                          SysStringByteLen(src->bstrVal));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        dst->vt = VT_BSTR;
        dst->bstrVal = copy;
        return S_OK;
    }
    std::memcpy(dst, src, sizeof(PROPVARIANT));
    return S_OK;
}

int32_t CompareFileTime(const FILETIME* a, const FILETIME* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    if (a->dwHighDateTime != b->dwHighDateTime) {
        return a->dwHighDateTime < b->dwHighDateTime ? -1 : 1;
    }
    if (a->dwLowDateTime != b->dwLowDateTime) {
        return a->dwLowDateTime < b->dwLowDateTime ? -1 : 1;
    }
    return 0;
}

void SetLastError(uint32_t error) {
    errno = static_cast<int>(error);
}

bool FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime) {
    if (fileTime == nullptr || localTime == nullptr) {
        return false;
    }
    uint64_t shift = static_cast<uint64_t>(localBiasSeconds()) * kTicksPerSecond;
    *localTime = fromTicks(toTicks(*fileTime) - shift);
    return true;
}

bool LocalFileTimeToFileTime(const FILETIME* localTime, FILETIME* fileTime) {
    if (fileTime == nullptr || localTime == nullptr) {
        return false;
    }
    uint64_t shift = static_cast<uint64_t>(localBiasSeconds()) * kTicksPerSecond;
    *fileTime = fromTicks(toTicks(*localTime) + shift);
    return true;
}

bool FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    if (fileTime == nullptr || st == nullptr) {
        return false;
    }
    uint64_t ticks = toTicks(*fileTime);
    uint64_t seconds = ticks / kTicksPerSecond;
    uint64_t days = seconds / 86400;
    uint64_t secOfDay = seconds % 86400;

    // 1601-01-01 was a Monday.
    st->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    st->wHour = static_cast<uint16_t>(secOfDay / 3600);
    st->wMinute = static_cast<uint16_t>(secOfDay % 3600 / 60);
    st->wSecond = static_cast<uint16_t>(secOfDay % 60);
    st->wMilliseconds = static_cast<uint16_t>(ticks / 10000 % 1000);

    // Count 400-year eras from 1600-03-01 so that leap days fall at the end of a year.
    uint64_t z = days + 306;  // 1600-03-01 to 1601-01-01
    uint64_t era = z / 146097;
    uint64_t doe = z % 146097;
    uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint64_t mp = (5 * doy + 2) / 153;
    uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    uint64_t year = 1600 + era * 400 + yoe + (month <= 2 ? 1 : 0);
    st->wYear = static_cast<uint16_t>(year);
    st->wMonth = static_cast<uint16_t>(month);
    st->wDay = static_cast<uint16_t>(day);
    return true;
}

uint32_t GetTickCount() {
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) == 0) {
        return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 +
                                     static_cast<uint64_t>(tv.tv_usec) / 1000);
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)) * 1000);
}

}  // namespace compress
}  // namespace Aldrix
