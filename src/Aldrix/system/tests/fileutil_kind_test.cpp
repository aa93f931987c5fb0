// File kinds from synthetic Mach-O and ELF headers and from real programs and libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "TestSupport.h"
#include "system/fileutil.h"

namespace {

constexpr int64_t kProbeAnswer = 504;

std::mutex s_probeLock;
std::vector<std::string> s_probed;

int recordingProbe(const char* path) {
    std::lock_guard<std::mutex> lock(s_probeLock);
    s_probed.push_back(path);
    return kProbeAnswer;
}

void put(std::string& s, size_t at, uint64_t v, size_t width, bool big) {
    if (s.size() < at + width) {
        s.resize(at + width, '\0');
    }
    for (size_t i = 0; i < width; ++i) {
        size_t shift = 8 * (big ? width - 1 - i : i);
        s[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
}

// A 64-bit Mach-O header; `swapped` writes it in the other byte order.
std::string machO64(uint32_t fileType, bool swapped = false) {
    std::string h;
    put(h, 0, 0xFEEDFACF, 4, swapped);
    put(h, 4, 0x01000007, 4, swapped);
    put(h, 12, fileType, 4, swapped);
    h.resize(32, '\0');
    return h;
}

struct Slice {
    uint32_t cpu;
    uint64_t offset;
    std::string header;  // written at offset when not empty
};

// A universal file; `big` is the usual on-disk order (CA FE BA BE).
std::string fat(bool wide, bool big, const std::vector<Slice>& slices, int count = -1) {
    std::string f;
    put(f, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, 4, big);
    put(f, 4, count < 0 ? slices.size() : static_cast<size_t>(count), 4, big);
    size_t at = 8;
    for (const Slice& s : slices) {
        put(f, at, s.cpu, 4, big);
        put(f, at + 4, 3, 4, big);
        if (wide) {
            put(f, at + 8, s.offset, 8, big);
            put(f, at + 16, 4096, 8, big);
            put(f, at + 24, 12, 4, big);
            at += 32;
        } else {
            put(f, at + 8, s.offset, 4, big);
            put(f, at + 12, 4096, 4, big);
            put(f, at + 16, 12, 4, big);
            at += 20;
        }
    }
    for (const Slice& s : slices) {
        if (!s.header.empty()) {
            if (f.size() < s.offset) {
                f.resize(s.offset, '\0');
            }
            f.replace(s.offset, s.header.size(), s.header);
        }
    }
    return f;
}

// A 64-bit ELF header with an optional program header table at `tableOffset`.
std::string elf64(uint16_t type, bool big, bool interp, uint64_t tableOffset = 64,
                  bool withTable = true) {
    std::string e(
        "\x7f"
        "ELF",
        4);
    e += static_cast<char>(2);  // 64-bit
    e += static_cast<char>(big ? 2 : 1);
    e += static_cast<char>(1);
    put(e, 16, type, 2, big);
    put(e, 18, 62, 2, big);
    put(e, 20, 1, 4, big);
    put(e, 32, withTable ? tableOffset : 0, 8, big);
    put(e, 52, 64, 2, big);
    put(e, 54, 56, 2, big);
    put(e, 56, withTable ? 2 : 0, 2, big);
    put(e, 62, 0, 2, big);
    if (withTable) {
        put(e, tableOffset, 6, 4, big);                    // PT_PHDR
        put(e, tableOffset + 56, interp ? 3 : 1, 4, big);  // PT_INTERP or PT_LOAD
        put(e, tableOffset + 112, 0, 8, big);
    }
    return e;
}

const uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000C, kI386 = 7, kArm = 12;

class FileKindTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = sys::setArchiveProbe(&recordingProbe);
        std::lock_guard<std::mutex> lock(s_probeLock);
        s_probed.clear();
    }
    void TearDown() override { sys::setArchiveProbe(m_previous); }

    // Kind of `path`, and whether the archive probe was asked for it.
    std::pair<int64_t, bool> kindOf(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(s_probeLock);
            s_probed.clear();
        }
        LowNumOutput kind{-1, 0};
        EXPECT_EQ(sys::getFileType(path.c_str(), &kind), 0u) << path;
        EXPECT_EQ(kind.error, 0u);
        std::lock_guard<std::mutex> lock(s_probeLock);
        bool probed = s_probed.size() == 1 && s_probed[0] == path;
        return {kind.value, probed};
    }

    sys::ArchiveProbe m_previous = nullptr;
    zqtest::TempDir m_dir;
};

TEST_F(FileKindTest, SyntheticHeadersGiveTheirKinds) {
    const std::string probe = "probe";
    struct Case {
        const char* name;
        std::string content;
        int64_t kind;  // 0: the archive probe decides
    } cases[] = {
        {"thin executable", machO64(2), 1001},
        {"thin dylib", machO64(6), 1002},
        {"thin kext", machO64(11), 1003},
        {"thin object", machO64(1), 1000},
        {"swapped executable", machO64(2, true), 1001},
        {"swapped dylib", machO64(6, true), 1002},
        {"fat, slice read from file", fat(false, true, {{kX86_64, 4096, machO64(2)}}), 1001},
        {"fat, slice in first page", fat(false, true, {{kArm64, 64, machO64(6)}}), 1002},
        {"fat, last offset in the page", fat(false, true, {{kArm64, 4063, machO64(6)}}), 1002},
        {"fat, first offset read", fat(false, true, {{kArm64, 4064, machO64(11)}}), 1003},
        {"fat little-endian, swapped slice",
         fat(false, false, {{kI386, 4096, ""}, {kX86_64, 8192, machO64(11, true)}}), 1003},
        {"fat, 32-bit slices only",
         fat(false, true, {{kI386, 4096, machO64(2)}, {kArm, 8192, machO64(2)}}), 0},
        {"fat, five architectures",
         fat(false, true,
             {{kX86_64, 4096, machO64(2)},
              {kI386, 0, ""},
              {kI386, 0, ""},
              {kI386, 0, ""},
              {kI386, 0, ""}}),
         0},
        {"fat, no architectures", fat(false, true, {{kX86_64, 4096, machO64(2)}}, 0), 0},
        {"fat, first program slice decides",
         fat(false, true, {{kX86_64, 4096, "not a header"}, {kArm64, 8192, machO64(2)}}), 0},
        {"fat, slice past the end", fat(false, true, {{kX86_64, 1 << 20, ""}}), 0},
        {"fat64, slice read from file", fat(true, true, {{kX86_64, 3 * 4096, machO64(2)}}), 1001},
        {"fat64 little-endian, slice in page", fat(true, false, {{kArm64, 256, machO64(6)}}), 1002},
        {"fat64, offset beyond any file", fat(true, true, {{kArm64, 1ULL << 40, ""}}), 0},
        {"32-bit Mach-O", std::string("\xCE\xFA\xED\xFE\x07\0\0\0\0\0\0\0\x02\0\0\0", 16), 0},
        {"compiled AppleScript", "FasdUAS 1.101.10 rest of script", 240},
        {"ELF relocatable", elf64(1, false, false, 64, false), 1000},
        {"ELF core", elf64(4, false, false), 1000},
        {"ELF executable", elf64(2, false, false), 1001},
        {"ELF dynamic with interpreter", elf64(3, false, true), 1001},
        {"ELF dynamic without interpreter", elf64(3, false, false), 1002},
        {"ELF dynamic, table past the page", elf64(3, false, true, 8192), 1001},
        {"ELF big-endian with interpreter", elf64(3, true, true), 1001},
        {"ELF big-endian library", elf64(3, true, false), 1002},
        {"ELF 32-bit",
         std::string("\x7f"
                     "ELF\x01\x01\x01",
                     7) +
             std::string(60, '\0'),
         0},
        {"text", "hello", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file(c.name);
        zqtest::writeFile(path, c.content);
        auto [kind, probed] = kindOf(path);
        if (c.kind == 0) {
            EXPECT_TRUE(probed);
            EXPECT_EQ(kind, kProbeAnswer);
        } else {
            EXPECT_FALSE(probed);
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(FileKindTest, RealProgramsAndLibraries) {
    EXPECT_EQ(kindOf("/bin/true").first, 1001);
    EXPECT_EQ(kindOf("/proc/self/exe").first, 1001);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&EVP_MD_fetch), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(kindOf(info.dli_fname).first, 1002) << info.dli_fname;
}

TEST_F(FileKindTest, FailuresAreSetAndReturned) {
    LowNumOutput kind{77, 0};
    EXPECT_EQ(sys::getFileType(m_dir.file("absent").c_str(), &kind), ErrorCode(ENOENT));
    EXPECT_EQ(kind.error, ErrorCode(ENOENT));
    EXPECT_EQ(kind.value, 77);

    kind = LowNumOutput{77, 0};
    EXPECT_EQ(sys::getFileType(m_dir.path().c_str(), &kind), ErrorCode(EISDIR));
    EXPECT_EQ(kind.error, ErrorCode(EISDIR));

    // A FIFO without a writer is no program and no archive, and is never waited on.
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    kind = LowNumOutput{77, 0};
    EXPECT_EQ(sys::getFileType(fifo.c_str(), &kind), 0u);
    EXPECT_EQ(kind.value, 0);

    EXPECT_EQ(sys::getFileType(m_dir.path().c_str(), nullptr), Aldrix::ERR_INVALID_ARG);
    std::lock_guard<std::mutex> lock(s_probeLock);
    EXPECT_TRUE(s_probed.empty());
}

TEST(FileKindDefaultProbe, AnswersNoneUntilAnEngineIsInstalled) {
    zqtest::TempDir dir;
    const std::string path = dir.file("a.gz");
    zqtest::writeFile(path, std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
    LowNumOutput kind{-1, 0};
    EXPECT_EQ(sys::getFileType(path.c_str(), &kind), 0u);
    EXPECT_EQ(kind.value, 0);
}

}  // namespace
