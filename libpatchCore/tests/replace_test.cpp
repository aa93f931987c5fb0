// Putting new files at their targets through the replacement journal, in an install tree of
// the case's own: the target always whole, a failed run undone newest first, and a run cut
// short undone by the next start.
#include <sys/stat.h>

#include <json/json.h>

#include <set>

#include "FileOperator.h"
#include "PatchCoreTest.h"

namespace {

namespace fs = std::filesystem;
using update::CReplaceJournal;

class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(updateDir);
        fs::create_directories(install + "lib");
        fs::create_directories(newDir);
    }
    // A new file in the temporary place a download leaves it; its path.
    std::string fresh(const std::string& name, const std::string& content) {
        const std::string path = newDir + name;
        zqtest::writeFile(path, content);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string journalPath() const { return updateDir + update::kReplaceJournalName; }
    std::string backupDir() const { return updateDir + update::kBackupDirName; }
    // Names below the update directory other than its subdirectories' contents.
    std::set<std::string> updateDirNames() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(updateDir)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
    static std::string md5(const std::string& text) {
        zqtest::TempDir d;
        zqtest::writeFile(d.file("x"), text);
        return pctest::digestHex(d.file("x"), "md5");
    }
    // The journal's entries as the journal file holds them.
    Json::Value journal() const {
        Json::Value root;
        Json::Reader().parse(zqtest::readFile(journalPath()), root);
        return root["entries"];
    }
    update::Md5OfFile md5Of() const {
        return [](const std::string& path) {
            return fs::exists(path) ? pctest::digestHex(path, "md5") : std::string();
        };
    }
    // Journals lib/a.dylib, lib/b.dylib and lib/c.dylib for the contents "new a", "new b" and
    // "new c", begins the run and places the first `placed` of them.
    void beginRun(CReplaceJournal& j, size_t placed) {
        const char* names[] = {"a", "b", "c"};
        for (const char* name : names) {
            j.add(install + "lib/" + name + ".dylib", md5(std::string("new ") + name));
        }
        ASSERT_EQ(j.begin(), 0);
        for (size_t i = 0; i < placed; ++i) {
            ASSERT_EQ(j.replace(i, fresh(names[i], std::string("new ") + names[i])), 0);
        }
    }

    zqtest::TempDir root;
    const std::string install = root.path() + "/inst/";
    const std::string updateDir = install + "update/zqagent_update/";
    const std::string newDir = updateDir + "zqagent_temp/files/0/out/";
    pctest::Log log;
};

TEST_F(ReplaceTest, TargetsAreReplacedWholeAndTheirOldFilesKeptUntilTheRunIsDone) {
    const std::string a = install + "lib/a.dylib";
    const std::string b = install + "lib/sub/dir/b.dylib";  // in a directory not yet there
    zqtest::writeFile(a, "old a");
    CReplaceJournal j(updateDir, install);
    ASSERT_EQ(j.add(a, md5("new a")), 0u);
    ASSERT_EQ(j.add(b, md5("new b")), 1u);
    ASSERT_EQ(j.begin(), 0);
    // Written before anything moves, naming every target.
    ASSERT_EQ(journal().size(), 2u);
    EXPECT_EQ(journal()[0]["target"].asString(), a);
    EXPECT_EQ(journal()[1]["md5"].asString(), md5("new b"));
    EXPECT_EQ(journal()[0]["state"].asString(), "pending");

    ASSERT_EQ(j.replace(0, fresh("a.dylib", "new a")), 0) << log.text();
    EXPECT_EQ(zqtest::readFile(a), "new a");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string kept = journal()[0]["backup"].asString();
    EXPECT_EQ(kept.rfind(backupDir(), 0), 0u) << kept;
    EXPECT_EQ(zqtest::readFile(kept), "old a");
    EXPECT_EQ(journal()[0]["state"].asString(), "placed");

    ASSERT_EQ(j.replace(1, fresh("b.dylib", "new b")), 0) << log.text();
    EXPECT_EQ(zqtest::readFile(b), "new b");
    EXPECT_EQ(journal()[1]["backup"].asString(), "");
    EXPECT_EQ(log.count("目标文件" + b + "不存在，将直接移动"), 1u) << log.text();

    ASSERT_EQ(j.commit(), 0);
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(zqtest::readFile(a), "new a");
    EXPECT_EQ(zqtest::readFile(b), "new b");
}

TEST_F(ReplaceTest, AFailedRunPutsBackEveryPlacedFileNewestFirst) {
    const std::string a = install + "lib/a.dylib";
    const std::string b = install + "lib/b.dylib";
    const std::string c = install + "lib/c.dylib";
    zqtest::writeFile(a, "old a");
    zqtest::writeFile(c, "old c");
    CReplaceJournal j(updateDir, install);
    ASSERT_NO_FATAL_FAILURE(beginRun(j, 2));
    // A new file that is gone cannot be placed: the target keeps its old content.
    EXPECT_EQ(j.replace(2, newDir + "gone"), ENOENT);
    EXPECT_EQ(zqtest::readFile(c), "old c");
    EXPECT_EQ(log.count("将新文件[" + newDir + "gone]移动到[" + c +
                        "]失败！lasterr[2]，将尝试还原旧文件"),
              1u)
        << log.text();

    EXPECT_TRUE(j.rollback());
    EXPECT_EQ(zqtest::readFile(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(zqtest::readFile(c), "old c");
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_TRUE(!fs::exists(backupDir()) || fs::is_empty(backupDir()));
    // Newest first.
    const std::string text = log.text();
    EXPECT_LT(text.find("已还原文件[" + b + "]"), text.find("已还原文件[" + a + "]")) << text;
}

TEST_F(ReplaceTest, OddTargetsAndPlacesWhereNoOldFileCanBeKept) {
    // A directory at the target is left as it is.
    const std::string dir = install + "lib/d.dylib";
    fs::create_directories(dir);
    zqtest::writeFile(dir + "/inside", "kept");
    {
        CReplaceJournal j(updateDir, install);
        j.add(dir, md5("new d"));
        ASSERT_EQ(j.begin(), 0);
        EXPECT_EQ(j.replace(0, fresh("d", "new d")), EISDIR);
        EXPECT_TRUE(j.rollback());
        EXPECT_EQ(zqtest::readFile(dir + "/inside"), "kept");
    }
    // Targets outside the install tree are refused before anything moves.
    for (const std::string& outside :
         {root.path() + "/elsewhere.dylib", install + "lib/../../x.dylib", install + "lib/"}) {
        CReplaceJournal j(updateDir, install);
        j.add(outside, md5("x"));
        ASSERT_EQ(j.begin(), 0);
        EXPECT_EQ(j.replace(0, fresh("x", "x")), EPERM) << outside;
        EXPECT_TRUE(j.rollback());
    }
    EXPECT_FALSE(fs::exists(root.path() + "/elsewhere.dylib"));
    EXPECT_FALSE(fs::exists(root.path() + "/x.dylib"));
    // So are the places no update may fill, checked once more as they are moved.
    zqtest::writeFile(install + "framework/cacert.pem", "the product's CA");
    for (const std::string& refused : {install + "framework/cacert.pem", install + "bundle/x"}) {
        CReplaceJournal j(updateDir, install);
        j.add(refused, md5("x"));
        ASSERT_EQ(j.begin(), 0);
        EXPECT_EQ(j.replace(0, fresh("x", "x")), EPERM) << refused;
        EXPECT_TRUE(j.rollback());
    }
    EXPECT_EQ(zqtest::readFile(install + "framework/cacert.pem"), "the product's CA");
    EXPECT_FALSE(fs::exists(install + "bundle/x"));
    EXPECT_EQ(log.count("]属于服务器证书的信任根，升级不允许放置文件，不替换此文件"), 1u)
        << log.text();

    // No unique file in the backup directory (a file holds its name): the old file is kept
    // beside the target.
    const std::string a = install + "lib/a.dylib";
    zqtest::writeFile(a, "old a");
    zqtest::writeFile(updateDir + "backup", "in the way");
    CReplaceJournal j(updateDir, install);
    j.add(a, md5("new a"));
    ASSERT_EQ(j.begin(), 0);
    ASSERT_EQ(j.replace(0, fresh("a", "new a")), 0) << log.text();
    EXPECT_EQ(journal()[0]["backup"].asString(), a + ".updtemp");
    EXPECT_EQ(zqtest::readFile(a + ".updtemp"), "old a");
    EXPECT_EQ(zqtest::readFile(a), "new a");
    ASSERT_EQ(j.commit(), 0);
    EXPECT_FALSE(fs::exists(a + ".updtemp"));
}

// A run cut short at different points, then the next start.
TEST_F(ReplaceTest, TheNextStartUndoesARunThatWasCutShort) {
    const std::string a = install + "lib/a.dylib";
    const std::string b = install + "lib/b.dylib";
    const std::string c = install + "lib/c.dylib";
    const struct {
        const char* name;
        size_t placed;  // how many of a, b, c were placed before the cut
        bool keptOnly;  // c's old file kept, but c not replaced
    } cases[] = {
        {"journal written, nothing moved", 0, false},
        {"one placed", 1, false},
        {"two placed, the third kept", 2, true},
        {"all placed, not committed", 3, false},
    };
    for (const auto& cs : cases) {
        zqtest::writeFile(a, "old a");
        fs::remove(b);
        zqtest::writeFile(c, "old c");
        {
            CReplaceJournal j(updateDir, install);
            ASSERT_NO_FATAL_FAILURE(beginRun(j, cs.placed)) << cs.name;
            if (cs.keptOnly) {
                EXPECT_NE(j.replace(2, newDir + "gone"), 0);
            }
            // Cut: the journal object goes without a word.
        }
        ASSERT_TRUE(fs::exists(journalPath())) << cs.name;
        // Saves a kill interrupted.
        zqtest::writeFile(updateDir + ".replace.journal.77.0.1.tmp", "partial");
        ASSERT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0u) << cs.name << "\n"
                                                                             << log.text();
        EXPECT_EQ(zqtest::readFile(a), "old a") << cs.name;
        EXPECT_FALSE(fs::exists(b)) << cs.name;
        EXPECT_EQ(zqtest::readFile(c), "old c") << cs.name;
        EXPECT_EQ(updateDirNames(), (std::set<std::string>{"zqagent_temp"})) << cs.name;
    }

    // Without a journal there is nothing to undo, and old kept files go.
    fs::create_directories(backupDir());
    zqtest::writeFile(backupDir() + "a.dylib.XXXXXX", "stale");
    zqtest::writeFile(a, "current a");
    ASSERT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0u);
    EXPECT_EQ(zqtest::readFile(a), "current a");
    EXPECT_FALSE(fs::exists(backupDir()));
}

TEST_F(ReplaceTest, AJournalIsTrustedOnlyForTheInstallTree) {
    const std::string a = install + "lib/a.dylib";
    const std::string outside = root.path() + "/outside.dylib";
    const std::string foreign = install + "lib/foreign.dylib";
    zqtest::writeFile(a, "new a");
    zqtest::writeFile(backupDir() + "a.dylib.abcdef", "old a");
    zqtest::writeFile(outside, "outside");
    zqtest::writeFile(root.path() + "/planted", "planted");
    zqtest::writeFile(foreign, "not the run's");
    Json::Value entries(Json::arrayValue);
    auto entry = [&](const std::string& target, const std::string& backup,
                     const std::string& md5Text, const char* state) {
        Json::Value e;
        e["target"] = target;
        e["backup"] = backup;
        e["md5"] = md5Text;
        e["state"] = state;
        entries.append(e);
    };
    entry(a, backupDir() + "a.dylib.abcdef", md5("new a"), "placed");
    // Outside the tree, or a kept file from outside the backup directory: ignored.
    entry(outside, "", md5("outside"), "placed");
    entry(a, root.path() + "/planted", "", "placed");
    // A target without an old file that does not hold the run's new file stays.
    entry(foreign, "", md5("new foreign"), "placed");
    entry(install + "lib/missing.dylib", "", md5("x"), "placed");
    Json::Value rootValue;
    rootValue["entries"] = entries;
    zqtest::writeFile(journalPath(), Json::StyledWriter().write(rootValue));
    ASSERT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0u) << log.text();
    EXPECT_EQ(zqtest::readFile(a), "old a");
    EXPECT_EQ(zqtest::readFile(outside), "outside");
    EXPECT_EQ(zqtest::readFile(root.path() + "/planted"), "planted");
    EXPECT_EQ(zqtest::readFile(foreign), "not the run's");
    EXPECT_EQ(log.count("不在安装目录内，将忽略"), 2u) << log.text();
    EXPECT_FALSE(fs::exists(journalPath()));

    // A journal that cannot be read is dropped; the targets stay as they are.
    zqtest::writeFile(journalPath(), "{\"entries\":");
    ASSERT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0u);
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_EQ(zqtest::readFile(a), "old a");

    // An old file that cannot be put back: the journal stays for the next start.
    zqtest::writeFile(backupDir() + "b.XXXXXX", "old b");
    fs::remove_all(install + "lib");
    zqtest::writeFile(install + "lib", "a file where the directory was");
    rootValue["entries"] = Json::Value(Json::arrayValue);
    Json::Value e;
    e["target"] = install + "lib/b";
    e["backup"] = backupDir() + "b.XXXXXX";
    e["md5"] = "";
    e["state"] = "placed";
    rootValue["entries"].append(e);
    zqtest::writeFile(journalPath(), Json::StyledWriter().write(rootValue));
    EXPECT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0xE0010000u);
    EXPECT_TRUE(fs::exists(journalPath()));
    EXPECT_EQ(zqtest::readFile(backupDir() + "b.XXXXXX"), "old b");
}

}  // namespace

namespace {

TEST_F(ReplaceTest, AKeptOldFileThatIsGoneFailsTheRecovery) {
    const std::string a = install + "lib/a.dylib";
    const std::string b = install + "lib/b.dylib";
    const std::string c = install + "lib/c.dylib";
    zqtest::writeFile(a, "old a");
    zqtest::writeFile(b, "old b");
    zqtest::writeFile(c, "old c");
    {
        CReplaceJournal j(updateDir, install);
        ASSERT_NO_FATAL_FAILURE(beginRun(j, 2));
        // c's old file kept, c itself never replaced.
        EXPECT_NE(j.replace(2, newDir + "gone"), 0);
    }
    // The kept old files of b and c vanish before the next start.
    const Json::Value entries = journal();
    ASSERT_EQ(entries.size(), 3u);
    for (int i : {1, 2}) {
        ASSERT_TRUE(fs::remove(entries[i]["backup"].asString())) << entries[i];
    }
    EXPECT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0xE001000Du) << log.text();
    // What can be put back is; b keeps the run's file, and the log names it.
    EXPECT_EQ(zqtest::readFile(a), "old a");
    EXPECT_EQ(zqtest::readFile(b), "new b");
    EXPECT_EQ(zqtest::readFile(c), "old c");
    EXPECT_EQ(log.count("]不存在，无法还原文件[" + b + "]"), 1u) << log.text();
    EXPECT_EQ(log.count("无法还原文件[" + c + "]"), 0u) << log.text();
    EXPECT_EQ(log.count("有旧文件已丢失"), 1u) << log.text();
    // Nothing can bring b's old file back: the next start goes on.
    EXPECT_FALSE(fs::exists(journalPath()));
    EXPECT_EQ(CReplaceJournal::recover(updateDir, install, md5Of()), 0u);
}

}  // namespace
