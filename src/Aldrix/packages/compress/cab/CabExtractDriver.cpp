#include "packages/compress/cab/CabExtractDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <mspack.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packages/aldrix/AldrixKernel.h"
#include "system/fdio.h"
#include "system/lazylib.h"

namespace Aldrix::compress {

namespace {

// The decompressor's file handles are ours; libmspack only passes them back.
struct CabHandle {
    FILE* fh;
    char* name;
    bool regular;
    bool* failed;  // set when writing the member fails, flush at close included
};

CabHandle* handleOf(mspack_file* f) {
    return reinterpret_cast<CabHandle*>(f);
}

constexpr int kNoCabinet = -2;
constexpr mode_t kDirMode = 0777;

// A new file beside `leaf` in `dir`, never an existing one nor through a link; its name
// goes to `name`. The member replaces its path only once it is complete, so a failure
// leaves neither a partial file nor a damaged older one.
int createTemporary(int dir, const char* leaf, std::string& name) {
    static std::atomic<unsigned> s_counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), ".zqcab-%d-%u", static_cast<int>(getpid()),
                      s_counter.fetch_add(1));
        name = std::string(".") + leaf;
        name.resize(std::min<size_t>(name.size(), 200));
        name += suffix;
        int fd =
            openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    name.clear();
    return -1;
}

// The callbacks, and the member being written. Members are created through the descriptor
// of their checked directory and never through a link: the open callback only creates the
// file the driver announced.
struct CabSystem {
    mspack_system sys;
    const char* memberPath = nullptr;  // the path handed to extract()
    int memberDir = -1;                // the member's directory
    const char* memberLeaf = nullptr;  // its last component
    int memberFd = -1;                 // a second descriptor of the written file
    std::string memberTemp;            // the name it is written under until complete
    bool memberFailed = false;         // a write or the final flush failed
};

CabSystem* systemOf(mspack_system* self) {
    return reinterpret_cast<CabSystem*>(self);
}

mspack_file* newHandle(FILE* fh, const char* name, bool* failed) {
    auto* h = static_cast<CabHandle*>(std::malloc(sizeof(CabHandle)));
    char* copy = strdup(name);
    if (h == nullptr || copy == nullptr) {
        std::free(h);
        std::free(copy);
        return nullptr;
    }
    h->fh = fh;
    h->name = copy;
    h->regular = true;
    h->failed = failed;
    return reinterpret_cast<mspack_file*>(h);
}

mspack_file* cabOpen(mspack_system* self, const char* name, int mode) {
    if (name == nullptr) {
        return nullptr;
    }
    CabSystem* cs = systemOf(self);
    FILE* fh = nullptr;
    bool member = false;
    switch (mode) {
        case MSPACK_SYS_OPEN_READ:
            fh = std::fopen(name, "rbe");
            break;
        case MSPACK_SYS_OPEN_WRITE: {
            // Only the announced member is written, created in its checked directory.
            if (cs->memberPath == nullptr || std::strcmp(name, cs->memberPath) != 0 ||
                cs->memberFd >= 0) {
                return nullptr;
            }
            int fd = createTemporary(cs->memberDir, cs->memberLeaf, cs->memberTemp);
            if (fd < 0) {
                return nullptr;
            }
            cs->memberFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            fh = fdopen(fd, "wb");
            if (fh == nullptr) {
                close(fd);
                return nullptr;
            }
            member = true;
            break;
        }
        case MSPACK_SYS_OPEN_UPDATE:
            fh = std::fopen(name, "r+be");
            break;
        case MSPACK_SYS_OPEN_APPEND:
            fh = std::fopen(name, "abe");
            break;
        default:
            return nullptr;
    }
    if (fh == nullptr) {
        return nullptr;
    }
    mspack_file* h = newHandle(fh, name, member ? &cs->memberFailed : nullptr);
    if (h == nullptr) {
        std::fclose(fh);
        if (member) {
            cs->memberFailed = true;
        }
    }
    return h;
}

void cabClose(mspack_file* f) {
    CabHandle* h = handleOf(f);
    if (h == nullptr) {
        return;
    }
    // A full disk may only show when the buffered rest is flushed.
    if (std::fclose(h->fh) != 0 && h->failed != nullptr) {
        *h->failed = true;
    }
    std::free(h->name);
    std::free(h);
}

int cabRead(mspack_file* f, void* buffer, int bytes) {
    CabHandle* h = handleOf(f);
    if (h == nullptr || buffer == nullptr || bytes < 0) {
        return -1;
    }
    size_t n = std::fread(buffer, 1, static_cast<size_t>(bytes), h->fh);
    if (n < static_cast<size_t>(bytes) && std::ferror(h->fh)) {
        return -1;
    }
    return static_cast<int>(n);
}

int cabWrite(mspack_file* f, void* buffer, int bytes) {
    CabHandle* h = handleOf(f);
    if (h == nullptr || buffer == nullptr || bytes < 0) {
        return -1;
    }
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(bytes), h->fh);
    if (n < static_cast<size_t>(bytes) && std::ferror(h->fh)) {
        return -1;
    }
    return static_cast<int>(n);
}

int cabSeek(mspack_file* f, off_t offset, int mode) {
    CabHandle* h = handleOf(f);
    if (h == nullptr) {
        return -1;
    }
    int whence;
    switch (mode) {
        case MSPACK_SYS_SEEK_START:
            whence = SEEK_SET;
            break;
        case MSPACK_SYS_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case MSPACK_SYS_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    return fseeko(h->fh, offset, whence);
}

off_t cabTell(mspack_file* f) {
    CabHandle* h = handleOf(f);
    return h != nullptr ? ftello(h->fh) : 0;
}

void cabMessage(mspack_file* f, const char* format, ...) {
    CabHandle* h = handleOf(f);
    if (h != nullptr) {
        std::fprintf(stderr, "%s: ", h->name);
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void* cabAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}

void cabFree(void* p) {
    std::free(p);
}

void cabCopy(void* src, void* dest, size_t bytes) {
    std::memmove(dest, src, bytes);
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether the set's names use "/" (Unix) rather than "\" (MS-DOS) between components.
bool unixConvention(const mscabd_file* files) {
    bool slash = false, backslash = false;
    const mscabd_file* first = files;
    for (const mscabd_file* f = files; f != nullptr; f = f->next) {
        for (const char* p = f->filename; p != nullptr && *p != '\0'; ++p) {
            slash = slash || *p == '/';
            backslash = backslash || *p == '\\';
        }
        if (slash && backslash) {
            break;
        }
    }
    if (!slash) {
        return false;
    }
    if (!backslash) {
        return true;
    }
    // Both kinds appear: one member's first separator decides; with several, a first
    // component shared by neighbours tells which character separates components.
    if (first->next == nullptr) {
        for (const char* p = first->filename; *p != '\0'; ++p) {
            if (isSeparator(*p)) {
                return *p == '/';
            }
        }
        return false;
    }
    std::string previous;
    bool havePrevious = false;
    for (const mscabd_file* f = files; f != nullptr; f = f->next) {
        std::string component;
        bool has = false;
        for (const char* p = f->filename; *p != '\0'; ++p) {
            component.push_back(*p);
            if (isSeparator(*p)) {
                has = true;
                break;
            }
        }
        if (!has) {
            component.clear();
        }
        if (havePrevious && has && component == previous) {
            return component.back() != '\\';
        }
        previous = component;
        havePrevious = has;
    }
    return false;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A name flagged as UTF-8, decoded and written back; what is not UTF-8 becomes U+FFFD.
std::string decodeUtf8Name(const unsigned char* p) {
    std::string out;
    while (*p != 0) {
        unsigned char b = *p;
        int more = b >= 0xC2 && b <= 0xDF   ? 1
                   : b >= 0xE0 && b <= 0xEF ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3
                                            : -1;
        uint32_t c = 0xFFFD;
        size_t used = 1;
        if (more > 0) {
            uint32_t v = b & (0x7F >> (more + 1));
            int i = 1;
            for (; i <= more && p[i] >= 0x80 && p[i] <= 0xBF; ++i) {
                v = (v << 6) | (p[i] & 0x3F);
            }
            if (i > more) {
                c = v;
                used = static_cast<size_t>(more) + 1;
            }
        } else if (b < 0x80) {
            c = b;
        }
        if (c == 0 || c > 0x10FFFF || c == 0xFFFE || c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
        p += used;
    }
    return out;
}

// Where a set's other cabinet lives: beside the first one, its name compared ignoring case
// when it is not there as written. Names are plain file names: one with a "/" is refused.
bool findCabinetFile(const std::string& firstPath, const char* name, std::string& out) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
        return false;
    }
    size_t slash = firstPath.rfind('/');
    std::string dir = slash == std::string::npos ? "./" : firstPath.substr(0, slash + 1);
    std::string path = dir + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            return false;
        }
        bool found = false;
        while (dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, name) == 0) {
                path = dir + e->d_name;
                found = true;
                break;
            }
        }
        closedir(d);
        if (!found || stat(path.c_str(), &st) != 0) {
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    out = path;
    return true;
}

std::pair<dev_t, ino_t> fileId(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return {0, 0};
    }
    return {st.st_dev, st.st_ino};
}

using Fd = FileHandle;

// Makes the target's own directories (the caller's path: links are followed there).
bool makeTarget(const std::string& target) {
    for (size_t i = 1; i <= target.size(); ++i) {
        if (i < target.size() && target[i] != '/') {
            continue;
        }
        std::string prefix = target.substr(0, i);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        if (mkdir(prefix.c_str(), kDirMode) != 0 &&
            !(errno == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            return false;
        }
    }
    return true;
}

// Opens the directory of a member (path relative to the target) one component at a time
// through directory descriptors: a link found on the way is removed and a real directory
// made, and one swapped in afterwards is not followed. `leaf` receives the last component.
bool openMemberDirectory(const std::string& target, const std::string& relative, Fd& dir,
                         std::string& leaf) {
    dir.reset(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) {
            leaf = relative.substr(start);
            return !leaf.empty() && leaf != "." && leaf != "..";
        }
        std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return false;
        }
        struct stat st;
        if (fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode) && unlinkat(dir.get(), part.c_str(), 0) != 0) {
                return false;
            }
            if (!S_ISDIR(st.st_mode) && mkdirat(dir.get(), part.c_str(), kDirMode) != 0) {
                return false;
            }
        } else if (mkdirat(dir.get(), part.c_str(), kDirMode) != 0 && errno != EEXIST) {
            return false;
        }
        int next = openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return false;
        }
        dir.reset(next);
    }
}

// Joins the cabinets named before and after `cab` (found beside `firstPath`). Every named
// cabinet that cannot be found, opened or joined counts as one failure: its members are
// missing from the extraction.
int joinSet(mscab_decompressor* cabd, mscabd_cabinet* cab, const std::string& firstPath,
            std::deque<std::string>& names) {
    int failures = 0;
    std::set<std::pair<dev_t, ino_t>> members{fileId(firstPath.c_str())};
    for (bool backwards : {true, false}) {
        for (;;) {
            mscabd_cabinet* end = cab;
            while (backwards ? end->prevcab != nullptr : end->nextcab != nullptr) {
                end = backwards ? end->prevcab : end->nextcab;
            }
            const bool wanted = (end->flags & (backwards ? MSCAB_HDR_PREVCAB : MSCAB_HDR_NEXTCAB));
            const char* name = backwards ? end->prevname : end->nextname;
            if (!wanted || name == nullptr) {
                break;
            }
            std::string path;
            // A set that names a file already in it would be joined for ever.
            if (!findCabinetFile(firstPath, name, path) ||
                !members.insert(fileId(path.c_str())).second) {
                ++failures;
                break;
            }
            names.push_back(path);
            mscabd_cabinet* other = cabd->open(cabd, names.back().c_str());
            if (other == nullptr) {
                ++failures;
                break;
            }
            int rc = backwards ? cabd->prepend(cabd, end, other) : cabd->append(cabd, end, other);
            if (rc != MSPACK_ERR_OK) {
                cabd->close(cabd, other);
                ++failures;
                break;
            }
        }
    }
    return failures;
}

// Extracts one member; false on any failure.
bool extractMember(mscab_decompressor* cabd, CabSystem& sys, mscabd_file* file,
                   const std::string& target, const std::string& path, size_t& extracted,
                   char* outputName, size_t outputSize) {
    Fd dir;
    std::string leaf;
    if (!makeTarget(target) ||
        !openMemberDirectory(target, path.substr(target.size() + 1), dir, leaf)) {
        return false;
    }
    sys.memberPath = path.c_str();
    sys.memberDir = dir.get();
    sys.memberLeaf = leaf.c_str();
    sys.memberFd = -1;
    sys.memberTemp.clear();
    sys.memberFailed = false;
    const int rc = cabd->extract(cabd, file, path.c_str());
    Fd written(sys.memberFd);
    sys.memberPath = nullptr;
    sys.memberFd = -1;
    const std::string temp = std::move(sys.memberTemp);
    sys.memberTemp.clear();
    bool ok = rc == MSPACK_ERR_OK && !sys.memberFailed && written.get() >= 0;
    // Never writable by group or others: update files extracted by root stay root's.
    mode_t mode = 0444;
    if ((file->attribs & MSCAB_ATTRIB_RDONLY) == 0) {
        mode |= 0200;
    }
    if ((file->attribs & MSCAB_ATTRIB_EXEC) != 0) {
        mode |= 0111;
    }
    // Renaming replaces whatever is at the path (a planted link included) without following it.
    ok = ok && fchmod(written.get(), mode) == 0 &&
         renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) == 0;
    if (!ok) {
        if (!temp.empty()) {
            unlinkat(dir.get(), temp.c_str(), 0);
        }
        return false;
    }
    if (++extracted == 1 && path.size() < outputSize) {
        std::memcpy(outputName, path.c_str(), path.size() + 1);
    }
    return true;
}

// libmspack, loaded by the first extraction in the process; null when it cannot be loaded.
struct MspackApi {
    decltype(&mspack_create_cab_decompressor) create;
    decltype(&mspack_destroy_cab_decompressor) destroy;
    decltype(&mspack_sys_selftest_internal) selftest;
};

const MspackApi* mspackApi() {
    static const MspackApi* s_api = []() -> const MspackApi* {
        static MspackApi api{};
        sys::LazyLibrary library("libmspack.so.0");
        library.resolve(api.create, "mspack_create_cab_decompressor");
        library.resolve(api.destroy, "mspack_destroy_cab_decompressor");
        library.resolve(api.selftest, "mspack_sys_selftest_internal");
        if (!library.complete()) {
            ALDRIX_LOG_ERROR << "加载cab解压库[" << library.soname() << "]失败："
                             << library.failure();
            return nullptr;
        }
        // What MSPACK_SYS_SELFTEST asks of a program (the size of off_t agreed); the answer
        // was never acted on.
        api.selftest(static_cast<int>(sizeof(off_t)));
        return &api;
    }();
    return s_api;
}

}  // namespace

std::string cabMemberPath(const char* targetDir, const char* name, bool utf8Name,
                          bool unixSeparators) {
    std::string converted =
        utf8Name ? decodeUtf8Name(reinterpret_cast<const unsigned char*>(name)) : std::string(name);
    if (!unixSeparators) {
        for (char& c : converted) {
            if (c == '\\') {
                c = '/';
            } else if (c == '/') {
                c = '\\';
            }
        }
    }
    size_t skip = 0;
    while (skip < converted.size() && isSeparator(converted[skip])) {
        ++skip;
    }
    converted.erase(0, skip);
    if (converted.empty()) {
        converted = "x";
    }
    for (size_t i = 0; i + 2 < converted.size(); ++i) {
        if (converted[i] == '.' && converted[i + 1] == '.' && isSeparator(converted[i + 2])) {
            converted[i] = 'x';
            converted[i + 1] = 'x';
            ++i;
        }
    }
    return std::string(targetDir) + "/" + converted;
}

int extractCabinet(const char* cabinet, const char* targetDir, char* outputName,
                   size_t outputSize) {
    CabSystem sys{};
    sys.sys.open = cabOpen;
    sys.sys.close = cabClose;
    sys.sys.read = cabRead;
    sys.sys.write = cabWrite;
    sys.sys.seek = cabSeek;
    sys.sys.tell = cabTell;
    sys.sys.message = cabMessage;
    sys.sys.alloc = cabAlloc;
    sys.sys.free = cabFree;
    sys.sys.copy = cabCopy;
    sys.sys.null_ptr = nullptr;
    const MspackApi* mspack = mspackApi();
    if (mspack == nullptr) {
        return kCabLibraryMissing;
    }
    mscab_decompressor* cabd = mspack->create(&sys.sys);
    if (cabd == nullptr) {
        return -1;
    }
    cabd->set_param(cabd, MSCABD_PARAM_FIXMSZIP, 0);
    cabd->set_param(cabd, MSCABD_PARAM_SALVAGE, 0);

    int failures = 0;
    size_t extracted = 0;
    std::deque<std::string> joinedNames;  // in use by libmspack until the cabinets close
    const std::string target = targetDir;
    mscabd_cabinet* found = cabd->search(cabd, cabinet);
    if (found == nullptr) {
        failures = cabd->last_error(cabd) == MSPACK_ERR_OK ? kNoCabinet : -1;
    }
    for (mscabd_cabinet* cab = found; cab != nullptr; cab = cab->next) {
        failures += joinSet(cabd, cab, cabinet, joinedNames);
        const bool unixNames = unixConvention(cab->files);
        for (mscabd_file* file = cab->files; file != nullptr; file = file->next) {
            try {
                std::string path =
                    cabMemberPath(targetDir, file->filename,
                                  (file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0, unixNames);
                if (!extractMember(cabd, sys, file, target, path, extracted, outputName,
                                   outputSize)) {
                    ++failures;
                }
            } catch (const std::bad_alloc&) {
                std::fputs("Can't allocate output filename\n", stderr);
                ++failures;
            }
        }
    }
    if (extracted != 1 && outputName != nullptr) {
        std::memset(outputName, 0, outputSize);
    }
    if (found != nullptr) {
        cabd->close(cabd, found);
    }
    mspack->destroy(cabd);
    return failures;
}

}  // namespace Aldrix::compress
