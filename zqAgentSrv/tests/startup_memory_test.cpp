// Giving back start-up's pages against this test program's own read-only data: what is a clean
// copy of the file goes, what the process changed stays.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "startup_memory.h"

namespace {

constexpr size_t kPage = 4096;
// Wide enough to hold a whole window of the kernel's fault-around (64 KiB), so a fault on code
// or data beside the probe never maps its middle page again.
constexpr size_t kPages = 48;
constexpr uintptr_t kWindow = 64 * 1024;

using Probe = std::array<uint64_t, kPages * kPage / sizeof(uint64_t)>;

// Built a word at a time: clang's constant evaluation stops after a million steps and leaves a
// variable it gave up on to a dynamic initialiser, in writable memory.
constexpr Probe makeProbe() {
    Probe words{};
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = (i + 1) * 0x9E3779B97F4A7C15ull;
    }
    return words;
}

// Read-only data of this program's file, page-aligned (constexpr: never a dynamic initialiser),
// read only through a volatile pointer so the compiler folds no read away.
alignas(kPage) constexpr Probe kProbe = makeProbe();
// A page of read-only data this test changes, and writable data: neither is ever given back.
alignas(kPage) const unsigned char kChanged[kPage] = {1, 2, 3};
alignas(kPage) unsigned char g_written[kPage] = {1};

const volatile unsigned char* probe() {
    return reinterpret_cast<const volatile unsigned char*>(kProbe.data());
}

// A page in the middle of the fault-around window that lies wholly inside the probe.
const volatile unsigned char* middlePage() {
    const auto start = reinterpret_cast<uintptr_t>(kProbe.data());
    const uintptr_t window = (start + kWindow - 1) & ~(kWindow - 1);
    return reinterpret_cast<const volatile unsigned char*>(window + kWindow / 2);
}

unsigned sumOf(const volatile unsigned char* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum = sum * 31 + bytes[i];
    }
    return sum;
}

// Whether the page at `address` is mapped in this process now (the page map's present bit).
bool resident(const volatile void* address) {
    const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint64_t entry = 0;
    const off_t at =
        static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / kPage * sizeof(entry));
    const bool read = ::pread(fd, &entry, sizeof(entry), at) == sizeof(entry);
    ::close(fd);
    return read && (entry >> 63) != 0;
}

TEST(StartupMemory, CleanPagesGoAndReadTheSameWhenTouchedAgain) {
    const Probe expected = makeProbe();
    const auto* expectedBytes = reinterpret_cast<const unsigned char*>(expected.data());
    ASSERT_EQ(sumOf(probe(), sizeof(kProbe)), sumOf(expectedBytes, sizeof(expected)));
    ASSERT_TRUE(resident(middlePage()));

    EXPECT_GT(agent::releaseImagePages(), 0u);

    EXPECT_FALSE(resident(middlePage()));
    EXPECT_EQ(sumOf(probe(), sizeof(kProbe)), sumOf(expectedBytes, sizeof(expected)));
    // Code given back runs again: the test framework's own, and the call once more.
    agent::releaseStartupMemory();
    EXPECT_EQ(std::memcmp(kProbe.data(), expected.data(), sizeof(expected)), 0);
}

TEST(StartupMemory, TheProgramHeadersPageGoesToo) {
    // The walk reads every object's program headers, which lie in its first page: read after
    // that page went, they would map it back with the pages around it.
    const auto headers = reinterpret_cast<const volatile unsigned char*>(::getauxval(AT_PHDR));
    ASSERT_NE(headers, nullptr);
    ASSERT_NE(headers[0], 0xFF);  // mapped now, whatever it was before
    // The first walk also binds every function it calls, which reads this program's symbols.
    agent::releaseImagePages();
    agent::releaseImagePages();
    EXPECT_FALSE(resident(headers));
}

// Resident pages of the locale archive's mappings, from the page map.
size_t residentLocalePages() {
    std::ifstream maps("/proc/self/maps");
    size_t pages = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        if (line.find(" /usr/lib/locale/locale-archive") == std::string::npos ||
            std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) {
            continue;
        }
        for (unsigned long page = start; page < end; page += kPage) {
            pages += resident(reinterpret_cast<const void*>(page)) ? 1 : 0;
        }
    }
    return pages;
}

TEST(StartupMemory, LocaleArchivePagesGoAndTheLocaleStillWorks) {
    if (std::setlocale(LC_ALL, "zh_CN.UTF-8") == nullptr) {
        GTEST_SKIP() << "no zh_CN.UTF-8 here";
    }
    // Counted in the "C" locale, whose tables are not in the archive; glibc keeps the archive
    // mapped once it loaded a locale from it.
    std::setlocale(LC_ALL, "C");
    const size_t before = residentLocalePages();
    if (before == 0) {
        GTEST_SKIP() << "zh_CN.UTF-8 is not in the locale archive here";
    }

    agent::releaseImagePages();

    EXPECT_LT(residentLocalePages(), before);
    ASSERT_NE(std::setlocale(LC_ALL, "zh_CN.UTF-8"), nullptr);
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    EXPECT_EQ(std::mblen("\xe4\xb8\xad", 3), 3);  // one character of three bytes
    std::setlocale(LC_ALL, "C");
}

TEST(StartupMemory, PagesTheProcessChangedStay) {
    // A private copy in a read-only segment, as a debugger's breakpoint makes one.
    void* page = const_cast<unsigned char*>(kChanged);
    ASSERT_EQ(::mprotect(page, kPage, PROT_READ | PROT_WRITE), 0);
    static_cast<volatile unsigned char*>(page)[7] = 0x5A;
    ASSERT_EQ(::mprotect(page, kPage, PROT_READ), 0);
    g_written[9] = 0xA5;

    agent::releaseStartupMemory();

    const volatile unsigned char* changed = kChanged;
    EXPECT_EQ(changed[7], 0x5A);
    EXPECT_EQ(changed[1], 2);
    const volatile unsigned char* written = g_written;
    EXPECT_EQ(written[9], 0xA5);
    EXPECT_EQ(written[0], 1);
}

}  // namespace
