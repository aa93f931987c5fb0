// Class files in a real temp content directory: bytes on disk, codes, limits, names, and
// several processes writing one class at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ContentTestSupport.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/content/ContentClassIndex.h"
#include "packages/content/ContentStorageHelper.h"

using namespace contenttest;
using Aldrix::content::_CONTENT_NAME_STRING;
using Aldrix::content::ContentStorageHelper;
using Aldrix::content::IContentNamesList;

namespace {

std::string uniqueClass(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(++counter);
}

std::string classFile(const std::string& cls) {
    return contentDir() + cls;
}

uint32_t put32(const std::string& cls, const std::string& name, int32_t v, bool overwrite = true) {
    ContentStorageHelper store(cls.c_str());
    return store.putContent(name.c_str(), Aldrix::VT_INT32, &v, sizeof(v), overwrite);
}

struct FileTimeout {
    explicit FileTimeout(int ms) {
        Aldrix::CAldrix::instance()->m_contentFileOperatorTimeoutMs = ms;
    }
    ~FileTimeout() { Aldrix::CAldrix::instance()->m_contentFileOperatorTimeoutMs = 1000; }
};

}  // namespace

TEST(ContentStore, HeartbeatClassFileBytesModesAndReadBack) {
    ContentStorageHelper::clearCache();
    const std::string cls = uniqueClass("quorvex");
    ASSERT_EQ(put32(cls, "heartbeat_status", 1), 0u);
    EXPECT_EQ(zqtest::readFile(classFile(cls)),
              "{\"heartbeat_status\":{\"type\":5,\"value\":\"AQAAAA==\"}}\n");
    struct stat st;
    ASSERT_EQ(::stat(classFile(cls).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(contentDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // Read back from the file (cache cleared) and from the cache.
    for (bool useCache : {false, true}) {
        ContentStorageHelper::clearCache();
        ContentStorageHelper store(cls.c_str());
        int32_t v = 0;
        size_t len = sizeof(v);
        ASSERT_EQ(store.getContent("heartbeat_status", useCache, Aldrix::VT_INT32,
                                   reinterpret_cast<uint8_t*>(&v), &len),
                  0u);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(len, 4u);
        Aldrix::VALUETYPE t = Aldrix::VT_BOOL;
        EXPECT_EQ(store.getContentType("heartbeat_status", useCache, t), 0u);
        EXPECT_EQ(t, Aldrix::VT_INT32);
        bool found = false;
        EXPECT_EQ(store.hasContent("heartbeat_status", useCache, found), 0u);
        EXPECT_TRUE(found);
    }
}

// The same value written again leaves the file alone (the atomic writer would put a new file
// in its place); a new value replaces it, and either way the value reads back.
TEST(ContentStore, TheSameValueAgainKeepsTheFileANewOneReplacesIt) {
    ContentStorageHelper::clearCache();
    const std::string cls = uniqueClass("quorvex");
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(classFile(cls).c_str(), &st), 0);
        return st.st_ino;
    };
    auto read32 = [&] {
        ContentStorageHelper::clearCache();
        ContentStorageHelper store(cls.c_str());
        int32_t v = 0;
        size_t len = sizeof(v);
        EXPECT_EQ(store.getContent("heartbeat_status", false, Aldrix::VT_INT32,
                                   reinterpret_cast<uint8_t*>(&v), &len),
                  0u);
        return v;
    };
    ASSERT_EQ(put32(cls, "heartbeat_status", 1), 0u);
    ASSERT_EQ(put32(cls, "other", 7), 0u);
    const std::string bytes = zqtest::readFile(classFile(cls));
    const auto first = inode();

    ASSERT_EQ(put32(cls, "heartbeat_status", 1), 0u);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(zqtest::readFile(classFile(cls)), bytes);
    EXPECT_EQ(read32(), 1);

    // Same bytes, another type: a change.
    ContentStorageHelper store(cls.c_str());
    const int32_t one = 1;
    ASSERT_EQ(store.putContent("heartbeat_status", Aldrix::VT_UINT32, &one, sizeof(one), true), 0u);
    EXPECT_NE(inode(), first);
    ASSERT_EQ(put32(cls, "heartbeat_status", 0), 0u);
    EXPECT_EQ(read32(), 0);
    EXPECT_NE(zqtest::readFile(classFile(cls)).find("\"other\""), std::string::npos);
}

TEST(ContentStore, Base64LineRuleAt56And57And58Bytes) {
    const std::string cls = uniqueClass("b64");
    struct Case {
        size_t size;
        std::string expectedTail;  // what follows the first 76 characters
    };
    for (const Case& c : {Case{56, "\""}, Case{57, "\\r\\n\""}, Case{58, "\\r\\nOg==\""}}) {
        std::vector<uint8_t> bytes(c.size, ':');
        ContentStorageHelper store(cls.c_str());
        ASSERT_EQ(store.putContent("n", Aldrix::VT_STRING, bytes.data(), bytes.size(), true), 0u);
        std::string text = zqtest::readFile(classFile(cls));
        size_t at = text.find("\"value\":\"");
        ASSERT_NE(at, std::string::npos);
        std::string value = text.substr(at + 9);
        EXPECT_EQ(value.substr(0, 76).find('\\'), std::string::npos) << c.size;
        EXPECT_EQ(value.substr(76, c.expectedTail.size()), c.expectedTail) << c.size;
        // The bytes come back exactly.
        ContentStorageHelper::clearCache();
        std::vector<uint8_t> back(c.size);
        size_t len = back.size();
        ASSERT_EQ(ContentStorageHelper(cls.c_str())
                      .getContent("n", false, Aldrix::VT_STRING, back.data(), &len),
                  0u);
        EXPECT_EQ(back, bytes);
    }
}

TEST(ContentStore, NamesInByteOrderAnd63Or64CharacterNames) {
    const std::string cls = uniqueClass("names");
    const std::string n63(63, 'x'), n64(64, 'y');
    for (const std::string& n : {std::string("b"), std::string("B"), std::string("a"), n63, n64}) {
        ASSERT_EQ(put32(cls, n, 7), 0u);
    }
    IContentNamesList* list = nullptr;
    ASSERT_EQ(ContentStorageHelper(cls.c_str()).getContentNamesList(&list), 0u);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 5u);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < 5; ++i) {
        _CONTENT_NAME_STRING rec;
        std::memset(rec.name, '#', sizeof(rec.name));
        if (list->getNameStringByIndex(i, rec) == 0) {
            names.emplace_back(rec.name);
        } else {
            EXPECT_EQ(rec.name[0], '#');  // untouched
            names.emplace_back("<refused>");
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", n63, "<refused>"}));
    _CONTENT_NAME_STRING rec;
    EXPECT_EQ(list->getNameStringByIndex(5, rec), 0xE0010004u);
    void* p = nullptr;
    EXPECT_EQ(list->queryInterface("content.27BD8CD3-7DFE-4B85-9DC3-791945B5737A", &p), 0u);
    EXPECT_EQ(list->queryInterface("IAldrixUnknown", &p), 0u);
    EXPECT_EQ(list->queryInterface("other", &p), 0xE0010002u);
    list->release();
    list->release();
    list->release();
    size_t count = 0;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, 5u);
}

TEST(ContentStore, SizeLimitCountsTheWholeFile) {
    const std::string cls = uniqueClass("size");
    std::string text = "{\"a\":{\"type\":5,\"value\":\"AQAAAA==\"}}\n";
    text.resize(0x500000, ' ');
    zqtest::writeFile(classFile(cls), text);
    ContentStorageHelper::clearCache();
    size_t count = 0;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, 1u);
    zqtest::writeFile(classFile(cls), text + " ");
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0xE0010000u);
    bool found = true;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).hasContent("a", false, found), 0xE0010000u);
    EXPECT_FALSE(found);
    EXPECT_EQ(put32(cls, "b", 1), 0xE0010000u);
}

TEST(ContentStore, ErrorCodes) {
    const std::string cls = uniqueClass("codes");
    // A missing class: an empty file is made, the name is not found.
    Aldrix::VALUETYPE t = Aldrix::VT_BOOL;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentType("x", false, t), 0xE0011030u);
    EXPECT_TRUE(std::filesystem::exists(classFile(cls)));
    EXPECT_EQ(std::filesystem::file_size(classFile(cls)), 0u);
    size_t count = 9;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(put32(cls, "v", 5), 0u);
    const std::string before = zqtest::readFile(classFile(cls));
    EXPECT_EQ(put32(cls, "v", 6, false), 0xE0011032u);
    EXPECT_EQ(zqtest::readFile(classFile(cls)), before);

    ContentStorageHelper store(cls.c_str());
    uint8_t buf[8];
    size_t len = sizeof(buf);
    EXPECT_EQ(store.getContent("v", false, Aldrix::VT_UINT32, buf, &len), 0xE0011031u);
    len = 3;
    EXPECT_EQ(store.getContent("v", false, Aldrix::VT_INT32, buf, &len), 0xE0010005u);
    EXPECT_EQ(len, 4u);
    len = 99;
    EXPECT_EQ(store.getContent("v", true, Aldrix::VT_INT32, nullptr, &len), 0xE0010005u);
    EXPECT_EQ(len, 4u);

    // Entries without "type" or "value", and documents that are no class.
    zqtest::writeFile(classFile(cls),
                      "{\"n\":{\"value\":\"AQAAAA==\"},\"m\":{\"type\":5},\"k\":3}");
    ContentStorageHelper::clearCache();
    for (const char* name : {"n", "m", "k"}) {
        EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentType(name, false, t), 0xE001001Du)
            << name;
    }
    for (const char* doc : {"null", "nonsense", "[1,2]", "\"text\""}) {
        zqtest::writeFile(classFile(cls), doc);
        EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0xE0010000u) << doc;
    }
    zqtest::writeFile(classFile(cls), "{}");
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST(ContentStore, NoContentDirectoryAndUnsafeClassNames) {
    Aldrix::CAldrix* root = Aldrix::CAldrix::instance();
    const std::string saved = root->m_contentDir;
    root->m_contentDir.clear();
    size_t count = 0;
    EXPECT_EQ(ContentStorageHelper("c").getContentCount(count), 0xE001000Du);
    EXPECT_EQ(put32("c", "n", 1), 0xE001000Du);
    root->m_contentDir = saved;

    for (const char* bad : {"", ".", "..", "a/b", "../escape", ".content.lock"}) {
        EXPECT_EQ(put32(bad, "n", 1), 0xE0010004u) << bad;
        EXPECT_EQ(ContentStorageHelper(bad).getContentCount(count), 0xE0010004u) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(contentDir() + "../escape"));
}

TEST(ContentStore, SymlinkedClassIsNeverFollowedAndTheRetryIsBounded) {
    zqtest::TempDir outside;
    const std::string target = outside.file("target");
    zqtest::writeFile(target, "keep");
    const std::string cls = uniqueClass("link");
    std::filesystem::create_directories(contentDir());
    ASSERT_EQ(::symlink(target.c_str(), classFile(cls).c_str()), 0);

    // The default time-out: four attempts of 333 ms.
    auto start = std::chrono::steady_clock::now();
    size_t count = 0;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0xE0010000u);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1300));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_EQ(zqtest::readFile(target), "keep");

    // Time-outs of 0, 1 and 2 ms end too.
    for (int ms : {0, 1, 2}) {
        FileTimeout shortTimeout(ms);
        EXPECT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0xE0010000u) << ms;
    }
    EXPECT_EQ(zqtest::readFile(target), "keep");
}

TEST(ContentStore, OverSizeWriteIsRefusedAndNoStaleTailStays) {
    const std::string cls = uniqueClass("big");
    ASSERT_EQ(put32(cls, "keep", 1), 0u);
    // 4 MiB of bytes: over 5 MiB of Base64 text.
    std::vector<uint8_t> big(4 << 20, 'z');
    ContentStorageHelper store(cls.c_str());
    const std::string before = zqtest::readFile(classFile(cls));
    EXPECT_EQ(store.putContent("big", Aldrix::VT_STRING, big.data(), big.size(), true),
              0xE0010008u);
    EXPECT_EQ(zqtest::readFile(classFile(cls)), before);

    // A shorter text over a longer one leaves exactly the new text.
    std::vector<uint8_t> mid(1000, 'm');
    ASSERT_EQ(ContentStorageHelper(cls.c_str())
                  .putContent("mid", Aldrix::VT_STRING, mid.data(), mid.size(), true),
              0u);
    ASSERT_EQ(
        ContentStorageHelper(cls.c_str()).putContent("mid", Aldrix::VT_STRING, mid.data(), 1, true),
        0u);
    EXPECT_EQ(
        zqtest::readFile(classFile(cls)),
        "{\"keep\":{\"type\":5,\"value\":\"AQAAAA==\"},\"mid\":{\"type\":15,\"value\":\"bQ==\"}}"
        "\n");
}

TEST(ContentStore, ConcurrentWriterProcessesAndThreadsLoseNothing) {
    const std::string cls = uniqueClass("many");
    const int perWriter = 30;
    // Losing no value is the point here; a busy machine may make a writer wait longer than
    // the default for the lock.
    FileTimeout generous(20000);
    std::vector<pid_t> pids;
    for (int w = 0; w < 4; ++w) {
        pids.push_back(spawnSelf({"ZQ_CONTENT_MODE=writer", "ZQ_CONTENT_CLASS=" + cls,
                                  "ZQ_CONTENT_PREFIX=p" + std::to_string(w) + "_",
                                  "ZQ_CONTENT_COUNT=" + std::to_string(perWriter),
                                  "ZQ_CONTENT_FILE_TIMEOUT=20000"}));
        ASSERT_GT(pids.back(), 0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perWriter; ++i) {
                EXPECT_EQ(put32(cls, "t" + std::to_string(t) + "_" + std::to_string(i), i), 0u);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (pid_t pid : pids) {
        EXPECT_EQ(waitChild(pid), 0);
    }
    size_t count = 0;
    ASSERT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, static_cast<size_t>(6 * perWriter));
    ContentStorageHelper::clearCache();
    int32_t v = -1;
    size_t len = sizeof(v);
    EXPECT_EQ(
        ContentStorageHelper(cls.c_str())
            .getContent("p3_29", false, Aldrix::VT_INT32, reinterpret_cast<uint8_t*>(&v), &len),
        0u);
    EXPECT_EQ(v, 29);
}

TEST(ContentStore, AChangeByAnotherProcessIsSeenByTheNextRead) {
    // This process has read (and so parsed) the class; another process then rewrites it
    // through the ordinary writer: a changed value, a new name and the count are seen.
    const std::string cls = uniqueClass("changed");
    for (int32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(put32(cls, "w" + std::to_string(i), 1000 + i), 0u);
    }
    auto read = [&](const char* name) {
        int32_t v = -1;
        size_t len = sizeof(v);
        const uint32_t rc =
            ContentStorageHelper(cls.c_str())
                .getContent(name, false, Aldrix::VT_INT32, reinterpret_cast<uint8_t*>(&v), &len);
        return rc == 0 ? v : -static_cast<int32_t>(rc & 0xFFFF);
    };
    EXPECT_EQ(read("w3"), 1003);
    EXPECT_EQ(read("w3"), 1003);  // served from what was parsed
    // The writer writes w0..w200 = 0..200: every old value changes (the file keeps its
    // size for most of them), and w200 is new.
    const pid_t pid = spawnSelf({"ZQ_CONTENT_MODE=writer", "ZQ_CONTENT_CLASS=" + cls,
                                 "ZQ_CONTENT_PREFIX=w", "ZQ_CONTENT_COUNT=201"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitChild(pid), 0);
    EXPECT_EQ(read("w3"), 3);
    EXPECT_EQ(read("w200"), 200);
    size_t count = 0;
    ASSERT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_EQ(count, 201u);
    // And a change made here is seen here at once.
    ASSERT_EQ(put32(cls, "w3", 33), 0u);
    EXPECT_EQ(read("w3"), 33);
}

namespace {

// One name read as a caller reads it: its type, then its bytes as that type.
struct NameRead {
    uint32_t typeRc = 0;
    uint32_t valueRc = 0;
    Aldrix::VALUETYPE type = Aldrix::VT_BOOL;
    std::string bytes;
    bool operator==(const NameRead& o) const {
        return typeRc == o.typeRc && valueRc == o.valueRc && type == o.type && bytes == o.bytes;
    }
};

NameRead readName(const std::string& cls, const std::string& name) {
    NameRead r;
    r.typeRc = ContentStorageHelper(cls.c_str()).getContentType(name.c_str(), false, r.type);
    if (r.typeRc != 0) {
        return r;
    }
    uint8_t buffer[256] = {};
    size_t len = sizeof(buffer);
    r.valueRc =
        ContentStorageHelper(cls.c_str()).getContent(name.c_str(), false, r.type, buffer, &len);
    if (r.valueRc == 0) {
        r.bytes.assign(reinterpret_cast<const char*>(buffer), len);
    }
    return r;
}

}  // namespace

TEST(ContentStore, AFirstReadFromTheIndexAnswersWhatTheParsedClassAnswers) {
    // A class text in the writer's own layout is read through an index of its entries; any
    // other text is parsed. Either way a name reads as it did from the parsed class:
    // repeated names (the last one counts), escapes, blanks, comments, damaged and
    // truncated texts, odd types and extra members.
    const std::string one = R"({"type":5,"value":"AQAAAA=="})";
    const std::string two = R"({"type":5,"value":"AgAAAA=="})";
    struct Case {
        std::string text;
        bool indexed;
    };
    const Case cases[] = {
        {R"({"a":)" + one + R"(,"b":)" + two + "}\n", true},
        {R"({"a":)" + one + R"(,"a":)" + two + "}\n", true},
        {R"({"":)" + one + R"(,"\u00e9":)" + two + "}", false},
        {"{\"\xc3\xa9\":" + one + ",\"c\x01\":" + two + "}", true},
        {R"({"a\u0062":)" + one + "}", false},
        {R"({"ab":{"type":5,"value":"AQ\u0041AAA=="}})", false},
        {R"({ "a" : {"type":5, "value":"AQAAAA=="} })", false},
        {"// note\n{\"a\":" + one + "}", false},
        {R"({"a":)" + one + R"(,"b":{"type":5,"val)", false},
        {R"({"a":)" + one, false},
        {R"({"a":)" + one + "}trailing", false},
        {R"({"a":)" + one + "}\r\n \t", true},
        {R"({"a":{"type":"5","value":"AQAAAA=="}})", false},
        {R"({"a":{"type":5.0,"value":"AQAAAA=="},"b":{"type":05,"value":"AQAAAA=="}})", false},
        {R"({"a":{"type":1234567890,"value":"AQAAAA=="}})", false},
        {R"({"a":{"type":123456789,"value":"AQAAAA=="},"b":{"type":-0,"value":"AQAAAA=="}})", true},
        {R"({"a":{"type":-5,"value":"AQAAAA=="}})", true},
        {R"({"a":{"type":5,"value":"AQAAAA==","x":1}})", false},
        {R"({"a":{"value":"AQAAAA==","type":5}})", false},
        {R"({"a":{"type":5,"value":7}})", false},
        {R"({"a":{"type":5}})", false},
        {R"({"a":7})", false},
        {"{}", true},
        {"[]", false},
        {"null", false},
        {" \n", false},
        {"{\"a\":" + one + std::string("}\n\0", 3), false},
    };
    const char* const names[] = {"a", "b", "ab", "", "\xc3\xa9", "c\x01", "missing"};
    for (const Case& c : cases) {
        SCOPED_TRACE("class text: " + c.text);
        Aldrix::content::ContentClassIndex index;
        EXPECT_EQ(index.build(c.text), c.indexed);
        const std::string cls = uniqueClass("indexed");
        zqtest::writeFile(classFile(cls), c.text);
        // The parsed class first: the count parses the text in full and keeps what it parsed,
        // which the reads below then look in.
        ContentStorageHelper::clearCache();
        size_t count = 0;
        const uint32_t countRc = ContentStorageHelper(cls.c_str()).getContentCount(count);
        std::vector<NameRead> parsed;
        for (const char* name : names) {
            parsed.push_back(readName(cls, name));
        }
        // Then first reads with nothing of the class known.
        for (size_t i = 0; i < std::size(names); ++i) {
            SCOPED_TRACE(std::string("name: ") + names[i]);
            ContentStorageHelper::clearCache();
            EXPECT_TRUE(readName(cls, names[i]) == parsed[i]);
        }
        if (c.indexed) {
            EXPECT_EQ(countRc, 0u);
        }
    }
    // And a value of the writer's layout reads back as written.
    ContentStorageHelper::clearCache();
    const std::string cls = uniqueClass("indexed");
    zqtest::writeFile(classFile(cls), R"({"a":)" + one + R"(,"a":)" + two + "}\n");
    const NameRead a = readName(cls, "a");
    EXPECT_EQ(a.valueRc, 0u);
    EXPECT_EQ(a.bytes, std::string("\x02\0\0\0", 4));
}

TEST(ContentStore, WriterKilledMidWriteLeavesAReadableClass) {
    const std::string cls = uniqueClass("killed");
    ASSERT_EQ(put32(cls, "first", 1), 0u);
    std::filesystem::remove(baseDir() + "/spinner.ready");
    pid_t pid = spawnSelf({"ZQ_CONTENT_MODE=spinner", "ZQ_CONTENT_CLASS=" + cls});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(
        zqtest::waitFor([&] { return std::filesystem::exists(baseDir() + "/spinner.ready"); }));
    // Readers during the rewrites never see a torn text.
    for (int i = 0; i < 20; ++i) {
        size_t count = 0;
        ASSERT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
        EXPECT_GE(count, 2u);
    }
    ::kill(pid, SIGKILL);
    EXPECT_EQ(waitChild(pid), 128 + SIGKILL);
    size_t count = 0;
    ASSERT_EQ(ContentStorageHelper(cls.c_str()).getContentCount(count), 0u);
    EXPECT_GE(count, 2u);
    ContentStorageHelper::clearCache();
    bool found = false;
    EXPECT_EQ(ContentStorageHelper(cls.c_str()).hasContent("first", false, found), 0u);
    EXPECT_TRUE(found);
    // Later writes still work.
    EXPECT_EQ(put32(cls, "after", 2), 0u);
}

TEST(ContentStore, AUserWhoMayOnlyReadTheDirectoryStillReads) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv";
    }
    const std::string cls = uniqueClass("shared");
    ASSERT_EQ(put32(cls, "v", 7), 0u);
    ASSERT_EQ(::chmod(baseDir().c_str(), 0755), 0);
    // The file time-out is short: the refused write is expected to fail.
    pid_t pid = spawnSelfThrough(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
        {"ZQ_CONTENT_MODE=reader", "ZQ_CONTENT_CLASS=" + cls, "ZQ_CONTENT_FILE_TIMEOUT=30"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitChild(pid), 0);
    EXPECT_FALSE(std::filesystem::exists(classFile(cls + "_none")));
}

// The content directory is readable by every local user, so any of them can lock it; writers
// lock a file only their own user can open instead, so such a lock holds no write back.
TEST(ContentStore, NoLockAnotherUserCanTakeHoldsWritersBack) {
    const std::string cls = uniqueClass("locked");
    ASSERT_EQ(put32(cls, "v", 1), 0u);
    const int dirFd = ::open(contentDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    ASSERT_EQ(::flock(dirFd, LOCK_EX | LOCK_NB), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(put32(cls, "v", 2), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ::close(dirFd);

    // The writers' lock: ours alone, and still one writer at a time.
    const std::string lockPath = contentDir() + ".content.lock";
    struct stat st;
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const int held = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    {
        FileTimeout shortTimeout(30);
        EXPECT_EQ(put32(cls, "v", 3), 0xE0010000u);
    }
    ::close(held);
    EXPECT_EQ(put32(cls, "v", 4), 0u);

    if (::geteuid() == 0) {
        // Another user cannot even open it.
        ASSERT_EQ(::chmod(baseDir().c_str(), 0755), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(2);
            }
            const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
            ::_exit(fd < 0 && errno == EACCES ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}
