#include "startup_memory.h"

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace agent {

namespace {

// /proc/self/pagemap: one 64-bit entry per virtual page.
constexpr uint64_t kPresent = 1ULL << 63;
// A page of a file (or shared memory) rather than a private copy.
constexpr uint64_t kFilePage = 1ULL << 61;
// Pages looked at per read of the page map (a 4 KiB stack buffer; no allocation inside the
// dynamic linker's walk).
constexpr size_t kBatch = 512;
// Program headers copied per object (a program or library has a dozen or so).
constexpr ElfW(Half) kMaxHeaders = 64;
// Where glibc keeps the compiled locales.
constexpr char kLocaleArchive[] = "/usr/lib/locale/locale-archive";

struct Walk {
    int pageMap = -1;
    uintptr_t pageSize = 4096;
    uintptr_t vdso = 0;
    size_t released = 0;
};

uintptr_t pageDown(uintptr_t address, uintptr_t pageSize) {
    return address & ~(pageSize - 1);
}

uintptr_t pageUp(uintptr_t address, uintptr_t pageSize) {
    return pageDown(address + pageSize - 1, pageSize);
}

// Whether the page at `page` shares anything with a writable segment of the object: such a
// page may hold relocated data, and is never given back.
bool touchesWritable(const dl_phdr_info* info, uintptr_t page, uintptr_t pageSize) {
    if (info == nullptr) {
        return false;
    }
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) {
            continue;
        }
        const uintptr_t start = pageDown(info->dlpi_addr + segment.p_vaddr, pageSize);
        const uintptr_t end = pageUp(info->dlpi_addr + segment.p_vaddr + segment.p_memsz, pageSize);
        if (page >= start && page < end) {
            return true;
        }
    }
    return false;
}

// Gives back the present file pages among [first, first + count pages), in runs (but those of
// a writable segment when `info` names the object they belong to).
void releaseBatch(Walk& walk, const dl_phdr_info* info, uintptr_t first, size_t count) {
    uint64_t entries[kBatch];
    const size_t bytes = count * sizeof(uint64_t);
    const off_t at = static_cast<off_t>(first / walk.pageSize * sizeof(uint64_t));
    // Without the page map nothing tells a file page from a private copy: leave all of them.
    if (::pread(walk.pageMap, entries, bytes, at) != static_cast<ssize_t>(bytes)) {
        return;
    }
    size_t run = 0;
    for (size_t i = 0; i <= count; ++i) {
        const uintptr_t page = first + i * walk.pageSize;
        const bool give = i < count &&
                          (entries[i] & (kPresent | kFilePage)) == (kPresent | kFilePage) &&
                          !touchesWritable(info, page, walk.pageSize);
        if (give) {
            ++run;
            continue;
        }
        if (run > 0) {
            const uintptr_t start = page - run * walk.pageSize;
            if (::madvise(reinterpret_cast<void*>(start), run * walk.pageSize, MADV_DONTNEED) ==
                0) {
                walk.released += run;
            }
            run = 0;
        }
    }
}

void releaseRange(Walk& walk, const dl_phdr_info* info, uintptr_t start, uintptr_t end) {
    for (uintptr_t page = start; page < end; page += kBatch * walk.pageSize) {
        const size_t left = (end - page) / walk.pageSize;
        releaseBatch(walk, info, page, left < kBatch ? left : kBatch);
    }
}

int visitObject(dl_phdr_info* mapped, size_t /*size*/, void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    const auto headers = reinterpret_cast<uintptr_t>(mapped->dlpi_phdr);
    // The kernel's own object has no file behind it.
    if (walk.vdso != 0 && headers >= walk.vdso && headers - walk.vdso < 16 * walk.pageSize) {
        return 0;
    }
    // The program headers lie in the object's first page, which this walk gives back: read
    // from there after it went, they would map it again, and with it the pages the kernel maps
    // around a fault (64 KiB of every library, or a whole large folio of the file).
    if (mapped->dlpi_phnum > kMaxHeaders) {
        return 0;
    }
    ElfW(Phdr) copies[kMaxHeaders];
    std::memcpy(copies, mapped->dlpi_phdr, mapped->dlpi_phnum * sizeof(ElfW(Phdr)));
    dl_phdr_info local = *mapped;
    local.dlpi_phdr = copies;
    const dl_phdr_info* info = &local;
    // The object stays mapped while the walk holds the dynamic linker's list: its read-only
    // segments are what its program headers say.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || segment.p_memsz == 0) {
            continue;
        }
        const uintptr_t start = pageDown(info->dlpi_addr + segment.p_vaddr, walk.pageSize);
        const uintptr_t end =
            pageUp(info->dlpi_addr + segment.p_vaddr + segment.p_memsz, walk.pageSize);
        releaseRange(walk, info, start, end);
    }
    return 0;
}

// glibc maps the locale archive read-only when setlocale() first loads a locale from it and
// unmaps it never: what setlocale() read of it stays resident, though an idle process uses
// little of it again.
void releaseLocaleArchive(Walk& walk) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return;
    }
    char line[512];
    bool whole = true;  // whether `line` starts a line of the file
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        const size_t length = std::strlen(line);
        const bool starts = whole;
        whole = length > 0 && line[length - 1] == '\n';
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        int name = 0;
        if (!starts || !whole ||
            std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &name) != 3 ||
            name == 0) {
            continue;
        }
        line[length - 1] = '\0';
        if (std::strcmp(perms, "r--p") == 0 && std::strcmp(line + name, kLocaleArchive) == 0) {
            releaseRange(walk, nullptr, start, end);
        }
    }
    std::fclose(maps);
}

}  // namespace

size_t releaseImagePages() {
    Walk walk;
    walk.pageMap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (walk.pageMap < 0) {
        return 0;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize > 0) {
        walk.pageSize = static_cast<uintptr_t>(pageSize);
    }
    walk.vdso = static_cast<uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
    ::dl_iterate_phdr(visitObject, &walk);
    releaseLocaleArchive(walk);
    ::close(walk.pageMap);
    return walk.released;
}

void releaseStartupMemory() {
    ::malloc_trim(0);
    releaseImagePages();
}

}  // namespace agent
