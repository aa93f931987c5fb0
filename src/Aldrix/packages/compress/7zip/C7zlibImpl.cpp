#include "C7zlibImpl.h"

#include "signVerifyLib/CSignVerifyImpl.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "packages/aldrix/AldrixKernel.h"
#include "system/fdload.h"
#include "system/fileutil.h"
#include "system/procutil.h"

namespace Aldrix {
namespace compress {

namespace {

constexpr const char* kEngineFileName = "7z.dylib";
constexpr size_t kProbeBytes = 2048;

// The archive kinds we report, bounded by ";" so that "ar" or "z" never match inside
// another name.
constexpr const wchar_t* kListedFormats = L";zip;7z;bzip2;gzip;jar;;tar;xar;rar;rar5;dmg;xz;";

// Zips that begin with this header (version 2.0, flags 6) are deliberately not reported as
// zip; a later format may still claim the file.
constexpr uint8_t kZipSkipHeader[8] = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00};

const std::map<std::wstring, int32_t>& fileTypeMap() {
    static const std::map<std::wstring, int32_t> s_map = {
        {L"zip", kArchiveKindZip},      {L"7z", kArchiveKindSevenZip},
        {L"rar", kArchiveKindRar},      {L"rar5", kArchiveKindRar},
        {L"gzip", kArchiveKindGzip},    {L"bzip2", kArchiveKindBzip2},
        {L"tar", kArchiveKindTar},      {L"xar", kArchiveKindXar},
        {L"jar", kArchiveKindJar},      {L"dmg", kArchiveKindDiskImage},
        {L"xz", kArchiveKindDiskImage},
    };
    return s_map;
}

bool isListedFormat(const std::wstring& name) {
    if (name.empty()) {
        return false;
    }
    std::wstring list(kListedFormats);
    size_t pos = list.find(name);
    return pos != std::wstring::npos && pos > 0 && list[pos - 1] == L';' &&
           pos + name.size() < list.size() && list[pos + name.size()] == L';';
}

// The maker's signature test of the engine file, open at `fd`: it is loaded into privileged
// processes, so only an engine that carries the maker's signature is trusted.
bool engineSignatureTrusted(int fd) {
    bool mine = false;
    CSignVerifyImpl* verifier = CSignVerifyImpl::instance();
    return verifier != nullptr && verifier->smartIsMyCompanyOpenFile(fd, mine) == ALDRIX_OK && mine;
}

// The running executable's directory with a trailing "/", or "" when it is unknown.
std::string executableDirectory() {
    std::string exe = sys::getCurrentProcPath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// A variant the engine filled, cleared through the engine's own allocator.
class EngineVariant {
public:
    explicit EngineVariant(HRESULT (*clear)(PROPVARIANT*)) : m_clear(clear) {}
    EngineVariant(const EngineVariant&) = delete;
    EngineVariant& operator=(const EngineVariant&) = delete;
    ~EngineVariant() { m_clear(&value); }

    PROPVARIANT value{};

private:
    HRESULT (*m_clear)(PROPVARIANT*);
};

std::string bstrBytes(BSTR s) {
    return std::string(reinterpret_cast<const char*>(s), SysStringByteLen(s));
}

// Entries of one length byte and that many bytes; a trailing partial entry is dropped.
std::vector<std::string> splitMultiSignature(const std::string& bytes) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t len = static_cast<uint8_t>(bytes[pos]);
        if (bytes.size() - pos - 1 < len) {
            break;
        }
        out.push_back(bytes.substr(pos + 1, len));
        pos += 1 + len;
    }
    return out;
}

// Reads one format's entry; false when a property is missing or of an unexpected type,
// which leaves the format out.
bool readFormat(const ProcTable7z& procs, HRESULT (*clear)(PROPVARIANT*), uint32_t index,
                C7zlibImpl::ArcInfo& info) {
    info.formatIndex = index;
    {
        EngineVariant v(clear);
        if (procs.GetHandlerProperty2(index, kHandlerName, &v.value) != S_OK ||
            v.value.vt != VT_BSTR || v.value.bstrVal == nullptr) {
            return false;
        }
        const wchar_t* name = v.value.bstrVal;
        for (uint32_t i = 0, n = SysStringLen(v.value.bstrVal); i < n; ++i) {
            wchar_t c = name[i];
            info.name.push_back(c >= 0 && c < 0x80 ? static_cast<wchar_t>(std::tolower(c)) : c);
        }
    }
    {
        EngineVariant v(clear);
        if (procs.GetHandlerProperty2(index, kHandlerClassId, &v.value) != S_OK ||
            v.value.vt != VT_BSTR || SysStringByteLen(v.value.bstrVal) != sizeof(GUID)) {
            return false;
        }
        std::memcpy(&info.classId, v.value.bstrVal, sizeof(GUID));
    }
    {
        EngineVariant v(clear);
        if (procs.GetHandlerProperty2(index, kHandlerSignature, &v.value) != S_OK) {
            return false;
        }
        if (v.value.vt == VT_BSTR) {
            if (v.value.bstrVal != nullptr) {
                info.signatures.push_back(bstrBytes(v.value.bstrVal));
            }
        } else if (v.value.vt != VT_EMPTY) {
            return false;
        }
    }
    if (info.signatures.empty()) {
        EngineVariant v(clear);
        if (procs.GetHandlerProperty2(index, kHandlerMultiSignature, &v.value) != S_OK) {
            return false;
        }
        if (v.value.vt == VT_BSTR) {
            if (v.value.bstrVal != nullptr) {
                info.signatures = splitMultiSignature(bstrBytes(v.value.bstrVal));
            }
        } else if (v.value.vt != VT_EMPTY) {
            return false;
        }
    }
    {
        EngineVariant v(clear);
        if (procs.GetHandlerProperty2(index, kHandlerSignatureOffset, &v.value) != S_OK) {
            return false;
        }
        if (v.value.vt == VT_UI4) {
            info.signatureOffset = v.value.ulVal;
        } else if (v.value.vt != VT_EMPTY) {
            return false;
        }
    }
    Func_IsArc isArc = nullptr;
    if (procs.GetIsArc(index, &isArc) == S_OK) {
        info.isArc = isArc;
    }
    return true;
}

}  // namespace

ErrorCode C7zlibImpl::init() {
    if (m_loaded.load(std::memory_order_acquire)) {
        return ALDRIX_OK;
    }
    return guarded([&]() -> ErrorCode {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_loaded.load(std::memory_order_relaxed)) {
            return ALDRIX_OK;
        }
        return loadLocked();
    });
}

ErrorCode C7zlibImpl::loadLocked() {
    std::string path = executableDirectory() + kEngineFileName;
    // Checked and loaded as one file, once per process.
    sys::LoadRefusal why = sys::LoadRefusal::None;
    errno = 0;
    void* library = sys::loadVerifiedLibrary(
        path, RTLD_LAZY | RTLD_LOCAL, [](int fd) { return engineSignatureTrusted(fd); }, &why);
    if (library == nullptr && why != sys::LoadRefusal::Linker) {
        return ERR_NOT_SIGNED;
    }
    if (library == nullptr) {
        ErrorCode rc = systemError(ERR_GENERAL);
        ALDRIX_LOG_ERROR << "[7zlibImpl] 未能加载7z，请检查是否缺少文件！";
        return rc;
    }
    // A refused library is unloaded again, so that a corrected file at the same path is
    // really loaded by the next attempt rather than found among the loaded objects.
    auto refuse = [library](ErrorCode rc) {
        ::dlclose(library);
        return rc;
    };

    static const char* const kExports[] = {
        "CreateDecoder",       "CreateEncoder",      "CreateObject",     "GetHandlerProperty",
        "GetHandlerProperty2", "GetHashers",         "GetIsArc",         "GetMethodProperty",
        "GetNumberOfFormats",  "GetNumberOfMethods", "SetCaseSensitive", "SetCodecs",
        "SetLargePageMode",
    };
    static_assert(sizeof(kExports) / sizeof(kExports[0]) * sizeof(void*) == sizeof(ProcTable7z),
                  "one table slot per export");
    ProcTable7z procs{};
    void** slots = reinterpret_cast<void**>(&procs);
    for (size_t i = 0; i < sizeof(kExports) / sizeof(kExports[0]); ++i) {
        slots[i] = ::dlsym(library, kExports[i]);
        if (slots[i] == nullptr) {
            return refuse(ERR_GENERAL);
        }
    }

    // Engines that do not report their interface layout predate the property and carry the
    // virtual destructor.
    typedef HRESULT (*Func_GetModuleProp)(PROPID, PROPVARIANT*);
    auto getModuleProp = reinterpret_cast<Func_GetModuleProp>(::dlsym(library, "GetModuleProp"));
    auto engineClear = reinterpret_cast<Func_VariantClear>(::dlsym(library, "VariantClear"));
    if (engineClear == nullptr) {
        engineClear = &VariantClear;
    }
    uint32_t interfaceType = 1;
    if (getModuleProp != nullptr) {
        EngineVariant v(engineClear);
        if (getModuleProp(kModuleInterfaceType, &v.value) != S_OK || v.value.vt != VT_UI4) {
            return refuse(ERR_GENERAL);
        }
        interfaceType = v.value.ulVal;
    }
    if (interfaceType != (ALDRIX_7Z_VIRTUAL_DESTRUCTOR ? 1u : 0u)) {
        ALDRIX_LOG_ERROR << "[7zlibImpl] 7z接口布局不符(" << interfaceType << ")，拒绝加载";
        return refuse(ERR_GENERAL);
    }

    std::vector<ArcInfo> all;
    std::vector<ArcInfo> listed;
    uint32_t count = 0;
    if (procs.GetNumberOfFormats(&count) != S_OK) {
        count = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ArcInfo info;
        if (!readFormat(procs, engineClear, i, info)) {
            continue;
        }
        if (isListedFormat(info.name)) {
            listed.push_back(info);
        }
        all.push_back(std::move(info));
    }

    m_procs = procs;
    m_allFormats = std::move(all);
    m_listedFormats = std::move(listed);
    m_library = library;
    m_engineVariantClear = engineClear;
    m_loaded.store(true, std::memory_order_release);
    return ALDRIX_OK;
}

ErrorCode C7zlibImpl::get7zProcTable(const ProcTable7z** out) const {
    if (out == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (!m_loaded.load(std::memory_order_acquire)) {
        return ERR_ENGINE_NOT_LOADED;
    }
    *out = &m_procs;
    return ALDRIX_OK;
}

const std::vector<C7zlibImpl::ArcInfo>& C7zlibImpl::allFormats() const {
    static const std::vector<ArcInfo> s_none;
    return m_loaded.load(std::memory_order_acquire) ? m_allFormats : s_none;
}

const std::vector<C7zlibImpl::ArcInfo>& C7zlibImpl::listedFormats() const {
    static const std::vector<ArcInfo> s_none;
    return m_loaded.load(std::memory_order_acquire) ? m_listedFormats : s_none;
}

HRESULT C7zlibImpl::clearEngineVariant(PROPVARIANT* value) const {
    Func_VariantClear clear =
        m_loaded.load(std::memory_order_acquire) ? m_engineVariantClear : nullptr;
    return clear != nullptr ? clear(value) : VariantClear(value);
}

int32_t C7zlibImpl::getArchiveFileInfo(const char* path) {
    if (path == nullptr || init() != ALDRIX_OK) {
        return kArchiveKindNone;
    }
    // Not following a final link keeps a planted link from steering the probe; not blocking
    // keeps a pipe or device without data from stalling it.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kArchiveKindNone;
    }
    uint8_t header[kProbeBytes];
    ssize_t n;
    do {
        n = ::read(fd, header, sizeof(header));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return kArchiveKindNone;
    }
    return kindOfHeader(header, static_cast<size_t>(n));
}

int32_t C7zlibImpl::kindOfHeader(const uint8_t* data, size_t size) const {
    const auto& kinds = fileTypeMap();
    for (const ArcInfo& format : m_listedFormats) {
        bool matched = false;
        if (format.isArc != nullptr) {
            matched = format.isArc(data, size) == 1;
        } else if (!format.signatures.empty() && !format.signatures.front().empty()) {
            const std::string& sig = format.signatures.front();
            size_t offset = format.signatureOffset;
            matched = offset <= size && sig.size() <= size - offset &&
                      std::memcmp(data + offset, sig.data(), sig.size()) == 0;
        }
        if (!matched) {
            continue;
        }
        if (format.name == L"zip" && size >= sizeof(kZipSkipHeader) &&
            std::memcmp(data, kZipSkipHeader, sizeof(kZipSkipHeader)) == 0) {
            continue;
        }
        auto it = kinds.find(format.name);
        if (it != kinds.end()) {
            return it->second;
        }
    }
    return kArchiveKindNone;
}

int archiveProbe(const char* path) {
    return static_single_instance<C7zlibImpl>::get()->getArchiveFileInfo(path);
}

}  // namespace compress
}  // namespace Aldrix
