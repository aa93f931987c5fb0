// The settings store and its file-backed sections, in one process: the file format, reading
// foreign files, refresh, corrupt and oversized files, modes and section names.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "BundleTestUtil.h"
#include "SettingsTestUtil.h"
#include "packages/aldrix/bundle/CDataBundleImpl.h"
#include "packages/aldrix/bundle/CFileDataBundleImpl.h"

namespace Aldrix {
namespace {

namespace fs = std::filesystem;
using test::SettingsSandbox;
using test::Store;
using zqtest::readFile;
using zqtest::writeFile;

class SettingsStore : public ::testing::Test {
protected:
    SettingsSandbox sandbox;
};

template <class T>
ErrorCode put(Store& s, const char* key, VALUETYPE type, T v) {
    return s->putBundleValue(key, type, &v, sizeof(v), true);
}

TEST_F(SettingsStore, OpeningCreatesTheDirectoryAndAnEmptyOwnerOnlyFile) {
    const std::string name = sandbox.section("open");
    ASSERT_FALSE(fs::exists(sandbox.bundleDir()));
    Store store(name);
    EXPECT_EQ(readFile(sandbox.fileOf(name)), "null\n");
    EXPECT_EQ(test::fileMode(sandbox.fileOf(name)), 0600);
    EXPECT_EQ(store.count(), 0u);

    // The section's semaphore is the owner's only, too.
    int id = semget(namedMutexKey(("ZQ-" + name).c_str()), 1, 0);
    ASSERT_GE(id, 0);
    semid_ds ds;
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);

    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(sandbox.bundleDir())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsStore, WritesTheSectionFileInItsExactFormat) {
    const std::string name = sandbox.section("format");
    Store store(name);
    ASSERT_EQ(store.putInt32("guard.mode", 1), ALDRIX_OK);
    EXPECT_EQ(readFile(sandbox.fileOf(name)), "{\"guard.mode\":{\"type\":5,\"value\":1}}\n");

    ASSERT_EQ(store->clearBundle(), ALDRIX_OK);
    EXPECT_EQ(readFile(sandbox.fileOf(name)), "null\n");

    ASSERT_EQ(put<uint8_t>(store, "a.bool", VT_BOOL, 7), ALDRIX_OK);
    ASSERT_EQ(put<int8_t>(store, "b.i8", VT_INT8, -5), ALDRIX_OK);
    ASSERT_EQ(put<uint8_t>(store, "c.u8", VT_UINT8, 200), ALDRIX_OK);
    ASSERT_EQ(put<int16_t>(store, "d.i16", VT_INT16, -300), ALDRIX_OK);
    ASSERT_EQ(put<uint16_t>(store, "e.u16", VT_UINT16, 65535), ALDRIX_OK);
    ASSERT_EQ(put<uint32_t>(store, "f.u32", VT_UINT32, 4294967295u), ALDRIX_OK);
    ASSERT_EQ(put<int64_t>(store, "g.i64", VT_INT64, INT64_MIN), ALDRIX_OK);
    ASSERT_EQ(put<uint64_t>(store, "h.u64", VT_UINT64, UINT64_MAX), ALDRIX_OK);
    const char text[] = "q\"b\\s\b\f\n\r\t\x01\x1f\xe4\xb8\xad";
    ASSERT_EQ(store->putBundleValue("i.text", VT_UTF8, text, sizeof(text), true), ALDRIX_OK);
    // A text stored without its NUL is written from the bytes there are.
    ASSERT_EQ(store->putBundleValue("j.raw", VT_UTF8, "xyz", 2, true), ALDRIX_OK);
    // A numeric value shorter than its type reads as if padded with zero bytes.
    const uint8_t shortValue[2] = {0x01, 0x02};
    ASSERT_EQ(store->putBundleValue("k.short", VT_INT64, shortValue, 2, true), ALDRIX_OK);
    ASSERT_EQ(store->putBundleValue("l.json", VT_JSON_OBJECT, "{}", 3, true), ALDRIX_OK);
    ASSERT_EQ(put<int32_t>(store, "B", VT_INT32, 2), ALDRIX_OK);
    ASSERT_EQ(put<int32_t>(store, "\xc3\xa9", VT_INT32, 3), ALDRIX_OK);

    EXPECT_EQ(readFile(sandbox.fileOf(name)),
              "{\"B\":{\"type\":5,\"value\":2},"
              "\"a.bool\":{\"type\":0,\"value\":true},"
              "\"b.i8\":{\"type\":1,\"value\":-5},"
              "\"c.u8\":{\"type\":2,\"value\":200},"
              "\"d.i16\":{\"type\":3,\"value\":-300},"
              "\"e.u16\":{\"type\":4,\"value\":65535},"
              "\"f.u32\":{\"type\":6,\"value\":4294967295},"
              "\"g.i64\":{\"type\":7,\"value\":-9223372036854775808},"
              "\"h.u64\":{\"type\":8,\"value\":18446744073709551615},"
              "\"i.text\":{\"type\":12,\"value\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001F"
              "\xe4\xb8\xad\"},"
              "\"j.raw\":{\"type\":12,\"value\":\"xy\"},"
              "\"k.short\":{\"type\":7,\"value\":513},"
              "\"l.json\":{\"type\":101},"
              "\"\xc3\xa9\":{\"type\":5,\"value\":3}}\n");
}

TEST_F(SettingsStore, RefusesTypesWithoutAFileFormAndBadArguments) {
    const std::string name = sandbox.section("refuse");
    Store store(name);
    ASSERT_EQ(store.putInt32("keep", 1), ALDRIX_OK);
    const std::string before = readFile(sandbox.fileOf(name));
    const uint64_t v = 1;
    for (int type : {9, 10, 11, 13, 14, 15}) {
        EXPECT_EQ(store->putBundleValue("x", static_cast<VALUETYPE>(type), &v, sizeof(v), true),
                  ERR_INVALID_ARG)
            << type;
    }
    EXPECT_EQ(store->putBundleValue("", VT_INT64, &v, sizeof(v), true), ERR_INVALID_ARG);
    EXPECT_EQ(store->putBundleValue("x", VT_INT64, nullptr, 8, true), ERR_INVALID_ARG);
    EXPECT_EQ(store->putBundleValue("x", VT_INT64, &v, 0, true), ERR_INVALID_ARG);
    EXPECT_EQ(store->putBundleValue("keep", VT_INT64, &v, sizeof(v), false), ERR_KEY_EXISTS);
    EXPECT_EQ(store->eraseBundleValue("absent"), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(store->eraseBundleValue(""), ERR_INVALID_ARG);
    EXPECT_EQ(readFile(sandbox.fileOf(name)), before);

    ASSERT_EQ(store->eraseBundleValue("keep"), ALDRIX_OK);
    EXPECT_EQ(readFile(sandbox.fileOf(name)), "{}\n");
}

TEST_F(SettingsStore, ReadsForeignFilesByTheTypeTable) {
    const std::string name = sandbox.section("read");
    fs::create_directories(sandbox.bundleDir());
    writeFile(sandbox.fileOf(name),
              "// comments are allowed\n"
              "{\"byte\":{\"type\":1,\"value\":300},"
              "\"frac\":{\"type\":5,\"value\":1.5},"
              "\"notype\":{\"value\":true},"
              "\"kind\":{\"type\":5,\"value\":\"1\"},"
              "\"neg\":{\"type\":6,\"value\":-1},"
              "\"big\":{\"type\":6,\"value\":4294967295},"
              "\"huge\":{\"type\":8,\"value\":18446744073709551615},"
              "\"text\":{\"type\":12,\"value\":\"abc\"},"
              "\"json\":{\"type\":101,\"value\":\"{}\"},"
              "\"scalar\":7,"
              "\"badtype\":{\"type\":\"5\",\"value\":1}}\n");
    Store store(name);
    uint8_t b = 0;
    size_t len = 1;
    ASSERT_EQ(store->getBundleValue("byte", VT_INT8, &b, &len), ALDRIX_OK);
    EXPECT_EQ(b, 44);
    EXPECT_EQ(store.count(), 5u);  // byte, notype, big, huge, text
    bool present = true;
    for (const char* skipped : {"frac", "kind", "neg", "json", "scalar", "badtype"}) {
        ASSERT_EQ(store->hasBundleValue(skipped, present), ALDRIX_OK);
        EXPECT_FALSE(present) << skipped;
    }
    EXPECT_EQ((store->getBundleValueTemplate<uint8_t, VT_BOOL>("notype", 0)), 1);
    EXPECT_EQ((store->getBundleValueTemplate<uint32_t, VT_UINT32>("big", 0)), 4294967295u);
    EXPECT_EQ((store->getBundleValueTemplate<uint64_t, VT_UINT64>("huge", 0)), UINT64_MAX);
    len = 0;
    EXPECT_EQ(store->getBundleValue("text", VT_UTF8, nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);

    // What cannot be read stays in the file when this store writes.
    ASSERT_EQ(store.putInt32("new", 9), ALDRIX_OK);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(readFile(sandbox.fileOf(name)), root));
    EXPECT_EQ(root["frac"]["value"].asDouble(), 1.5);
    EXPECT_EQ(root["scalar"].asInt(), 7);
    EXPECT_EQ(root["new"]["value"].asInt(), 9);
}

TEST_F(SettingsStore, ReadsSectionsFarLargerThanEightKilobytes) {
    const std::string name = sandbox.section("large");
    {
        Store writer(name);
        for (int i = 0; i < 250; ++i) {
            const std::string key = "a.rather.long.setting.key.number." + std::to_string(i);
            ASSERT_EQ(writer.putInt32(key.c_str(), i), ALDRIX_OK);
        }
    }
    ASSERT_GT(readFile(sandbox.fileOf(name)).size(), 12000u);
    Store reader(name);
    EXPECT_EQ(reader.count(), 250u);
    EXPECT_EQ(reader.int32Of("a.rather.long.setting.key.number.249"), 249);
    ASSERT_EQ(reader.putInt32("one.more", 1), ALDRIX_OK);
    Store again(name);
    EXPECT_EQ(again.count(), 251u);
}

TEST_F(SettingsStore, ShortFilesAreReplacedByTheEmptySection) {
    for (const char* content : {"{}\n", "", "abc"}) {
        const std::string name = sandbox.section("short");
        fs::create_directories(sandbox.bundleDir());
        writeFile(sandbox.fileOf(name), content);
        Store store(name);
        EXPECT_EQ(readFile(sandbox.fileOf(name)), "null\n") << content;
        EXPECT_FALSE(fs::exists(sandbox.fileOf(name) + ".corrupt"));
    }
}

TEST_F(SettingsStore, AFileThatDoesNotParseIsKeptAsideNotOverwritten) {
    const std::string name = sandbox.section("corrupt");
    const std::string path = sandbox.fileOf(name);
    fs::create_directories(sandbox.bundleDir());
    const std::string broken = "{\"a\":{\"type\":5,\"value\":1},";
    writeFile(path, broken);
    Store store(name);
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(readFile(path + ".corrupt"), broken);
    EXPECT_EQ(readFile(path), "null\n");
    ASSERT_EQ(store.putInt32("b", 2), ALDRIX_OK);
    EXPECT_EQ(readFile(path), "{\"b\":{\"type\":5,\"value\":2}}\n");

    // A second bad file, seen by the refresh of a bound store, never replaces the first copy;
    // roots other than an object count as bad too.
    for (const std::string& bad : {std::string("[1,2,3]  "), std::string("null      ")}) {
        writeFile(path, bad);
        EXPECT_EQ(store.int32Of("b"), -1);
    }
    EXPECT_EQ(readFile(path + ".corrupt"), broken);
    EXPECT_EQ(readFile(path + ".corrupt.1"), "[1,2,3]  ");
    EXPECT_EQ(readFile(path + ".corrupt.2"), "null      ");
    EXPECT_EQ(readFile(path), "null\n");
}

TEST_F(SettingsStore, AFileOverTheSizeCapIsNeverOverwritten) {
    const std::string name = sandbox.section("oversize");
    const std::string path = sandbox.fileOf(name);
    fs::create_directories(sandbox.bundleDir());
    std::string big = "{\"pad\":{\"type\":12,\"value\":\"";
    big.append(CFileDataBundleImpl::kMaxFileSize, 'x');
    big += "\"}}\n";
    writeFile(path, big);
    Store store(name);
    EXPECT_EQ(store.count(), 0u);
    // The change is kept in memory only; the file and its values stay.
    EXPECT_EQ(store.putInt32("k", 1), ALDRIX_OK);
    EXPECT_EQ(readFile(path).size(), big.size());
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
}

TEST_F(SettingsStore, RefreshFollowsTheFileNotEveryOperation) {
    const std::string name = sandbox.section("refresh");
    const std::string path = sandbox.fileOf(name);
    Store a(name);
    Store b(name);
    ASSERT_EQ(a.putInt32("k", 1), ALDRIX_OK);
    EXPECT_EQ(b.int32Of("k"), 1);
    ASSERT_EQ(b.putInt32("k", 2), ALDRIX_OK);
    EXPECT_EQ(a.int32Of("k"), 2);
    ASSERT_EQ(a->eraseBundleValue("k"), ALDRIX_OK);
    EXPECT_EQ(b.int32Of("k"), -1);

    // A file rewritten in place with its old size and time restored is not reread: the store
    // answers from what it read last.
    ASSERT_EQ(a.putInt32("k", 3), ALDRIX_OK);
    EXPECT_EQ(b.int32Of("k"), 3);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::string text = readFile(path);
    text.replace(text.find("\"value\":3"), 9, "\"value\":4");
    {
        FILE* f = std::fopen(path.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(b.int32Of("k"), 3);

    // Any change of the time makes it read again.
    const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(b.int32Of("k"), 4);
}

TEST_F(SettingsStore, JsonTextValuesAreAcceptedButNotPersisted) {
    const std::string name = sandbox.section("jsontext");
    Store a(name);
    Store b(name);
    const char text[] = "{\"x\":1}";
    ASSERT_EQ(a->putBundleValue("j", VT_JSON_OBJECT, text, sizeof(text), true), ALDRIX_OK);
    EXPECT_EQ((a->getBundleValueTemplate<std::string, VT_JSON_OBJECT>("j", "")), "{\"x\":1}");
    EXPECT_EQ(readFile(sandbox.fileOf(name)), "{\"j\":{\"type\":101}}\n");
    ASSERT_EQ(b.putInt32("other", 1), ALDRIX_OK);
    bool present = true;
    ASSERT_EQ(a->hasBundleValue("j", present), ALDRIX_OK);
    EXPECT_FALSE(present);
}

TEST_F(SettingsStore, SectionNamesStayInsideTheBundleDirectory) {
    Store store;
    for (const char* bad :
         {"", "/etc/passwd", "..", "../escape", "a/../../b", "a/..", "sub/../x"}) {
        EXPECT_EQ(store->openStrorage(bad), ERR_INVALID_ARG) << bad;
    }
    EXPECT_EQ(store->openStrorage(nullptr), ERR_INVALID_ARG);
    EXPECT_FALSE(fs::exists(sandbox.tempDir() + "/escape"));
    EXPECT_EQ(store.putInt32("k", 1), ERR_GENERAL);  // still unbound

    // A "/" reaches into an existing subdirectory; names with dots stay allowed.
    const std::string leaf = sandbox.section("leaf");
    fs::create_directories(sandbox.bundleDir() + "/sub");
    ASSERT_EQ(store->openStrorage(("sub/" + leaf).c_str()), ALDRIX_OK);
    ASSERT_EQ(store.putInt32("k", 1), ALDRIX_OK);
    EXPECT_TRUE(fs::exists(sandbox.bundleDir() + "/sub/" + leaf));
    const std::string dotted = sandbox.section("..dots..");
    ASSERT_EQ(store->openStrorage(dotted.c_str()), ALDRIX_OK);
    EXPECT_TRUE(fs::exists(sandbox.fileOf(dotted)));
}

TEST_F(SettingsStore, UnboundStoresAndMissingBundleDirectoryAnswerGeneralFailure) {
    Store store;
    unsigned char buf[8];
    size_t len = sizeof(buf);
    bool present = false;
    size_t count = 0;
    VALUETYPE type = VT_BOOL;
    IBundleKeyList* list = nullptr;
    EXPECT_EQ(store->getBundleValue("k", VT_INT32, buf, &len), ERR_GENERAL);
    EXPECT_EQ(store->hasBundleValue("k", present), ERR_GENERAL);
    EXPECT_EQ(store->getBundleValueCount(count), ERR_GENERAL);
    EXPECT_EQ(store->getBundleValueType("k", type), ERR_GENERAL);
    EXPECT_EQ(store->getBundleKeyList(&list), ERR_GENERAL);
    EXPECT_EQ(store->eraseBundleValue("k"), ERR_GENERAL);
    EXPECT_EQ(store->clearBundle(), ERR_GENERAL);
    EXPECT_EQ(store->cloneBundle(store.get(), true), ERR_GENERAL);

    CAldrix::instance()->m_bundleDir.clear();
    EXPECT_EQ(store->openStrorage("PlugShow"), ERR_GENERAL);
    EXPECT_EQ(store.putInt32("k", 1), ERR_GENERAL);
}

TEST_F(SettingsStore, ABundleDirectoryWithoutTrailingSlashReachesTheFileInside) {
    sandbox.lockName("ZQ-PlugShow");
    ASSERT_NE(sandbox.bundleDir().back(), '/');
    Store store("PlugShow");
    ASSERT_EQ(store.putInt32("guard.mode", 1), ALDRIX_OK);
    EXPECT_EQ(readFile(sandbox.bundleDir() + "/PlugShow"),
              "{\"guard.mode\":{\"type\":5,\"value\":1}}\n");
}

TEST_F(SettingsStore, ReopeningBindsTheSameStoreToAnotherSection) {
    const std::string first = sandbox.section("first");
    const std::string second = sandbox.section("second");
    Store store(first);
    ASSERT_EQ(store.putInt32("one", 1), ALDRIX_OK);
    ASSERT_EQ(store->openStrorage(second.c_str()), ALDRIX_OK);
    EXPECT_EQ(store.int32Of("one"), -1);
    ASSERT_EQ(store.putInt32("two", 2), ALDRIX_OK);
    Store check(first);
    EXPECT_EQ(check.int32Of("one"), 1);
    EXPECT_EQ(check.int32Of("two"), -1);
}

TEST_F(SettingsStore, CloningIntoAStoreOfTheSameSectionDoesNotWaitForTheLock) {
    const std::string name = sandbox.section("clone");
    const std::string other = sandbox.section("clone-target");
    Store a(name);
    Store same(name);
    Store target(other);
    ASSERT_EQ(a.putInt32("x", 1), ALDRIX_OK);
    ASSERT_EQ(a.putInt32("y", 2), ALDRIX_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(a->cloneBundle(same.get(), true), ALDRIX_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_EQ(a->cloneBundle(target.get(), true), ALDRIX_OK);
    EXPECT_EQ(target.int32Of("y"), 2);
    EXPECT_EQ(a->cloneBundle(a.get(), true), ALDRIX_OK);
    EXPECT_EQ(a->cloneBundle(nullptr, true), ERR_INVALID_ARG);

    CDataBundleImpl plain;
    ASSERT_EQ(a->cloneBundle(&plain, true), ALDRIX_OK);
    size_t n = 0;
    plain.getBundleValueCount(n);
    EXPECT_EQ(n, 2u);
}

TEST_F(SettingsStore, StoresAndAPlainBundleClonedIntoEachOtherFromTwoThreadsAllFinish) {
    // Owned here only when the clones finish: blocked threads would still use them.
    auto* a = new Store(sandbox.section("mutual-a"));
    auto* b = new Store(sandbox.section("mutual-b"));
    auto* plain = new CDataBundleImpl;
    ASSERT_EQ(a->putInt32("a", 1), ALDRIX_OK);
    ASSERT_EQ(b->putInt32("b", 2), ALDRIX_OK);
    ASSERT_EQ(test::putInt32(plain, "p", 3), ALDRIX_OK);
    ASSERT_TRUE(test::cloneIntoEachOther(a->get(), b->get(), 40, std::chrono::seconds(30)))
        << "the two stores' clones wait for each other";
    ASSERT_TRUE(test::cloneIntoEachOther(a->get(), plain, 40, std::chrono::seconds(30)))
        << "the store's and the plain bundle's clones wait for each other";
    EXPECT_EQ(b->int32Of("a"), 1);
    EXPECT_EQ(a->int32Of("b"), 2);
    EXPECT_EQ(a->int32Of("p"), 3);
    EXPECT_EQ((plain->getBundleValueTemplate<int32_t, VT_INT32>("b", -1)), 2);
    delete a;
    delete b;
    delete plain;
}

TEST_F(SettingsStore, LastReleaseWritesNothing) {
    const std::string name = sandbox.section("release");
    auto* store = new Store(name);
    ASSERT_EQ(store->putInt32("k", 5), ALDRIX_OK);
    const std::string before = readFile(sandbox.fileOf(name));
    fs::remove(sandbox.fileOf(name));
    delete store;
    EXPECT_FALSE(fs::exists(sandbox.fileOf(name)));
    Store again(name);
    EXPECT_EQ(again.count(), 0u);
    EXPECT_EQ(before, "{\"k\":{\"type\":5,\"value\":5}}\n");
}

}  // namespace
}  // namespace Aldrix
