// The exit and uninstall protection: the "base" strategy as the task plug-in stores it, and the
// password check both plug-ins share, against hashes made by sha256sum and sha1sum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "CQuorvexPlugin.h"
#include "PlugTestSupport.h"
#include "ProtectionPassword.h"
#include "packages/aldrix/CAldrix.h"

namespace {

using Aldrix::ErrorCode;
using plugtest::TestInstruction;
namespace protection = Quorvex::protection;

// A settings store of the test process bound to `section` (one reference, released at the end).
class Store {
public:
    explicit Store(const char* section = "plugbase")
        : m_store(zqtest::createThrough<Aldrix::ISettingStrorage>(
              Aldrix::ALDRIXInterface_package_ISettingStrorage)) {
        EXPECT_EQ(m_store->openStrorage(section), 0u);
    }
    ~Store() { m_store->release(); }
    Aldrix::ISettingStrorage* operator->() const { return m_store; }
    Aldrix::ISettingStrorage* get() const { return m_store; }

    std::string text(const char* key) {
        return m_store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(key, "<absent>");
    }
    // The stored bytes of `key` as they are (length included), or "<absent>".
    std::string raw(const char* key, Aldrix::VALUETYPE type) {
        unsigned char buffer[1024] = {};
        size_t length = sizeof(buffer);
        if (m_store->getBundleValue(key, type, buffer, &length) != 0) {
            return "<absent>";
        }
        return std::string(reinterpret_cast<char*>(buffer), length);
    }
    int32_t number(const char* key) {
        return m_store->getBundleValueTemplate<int32_t, Aldrix::VT_INT32>(key, -99);
    }
    void putNumber(const char* key, int32_t v) {
        m_store->putBundleValue(key, Aldrix::VT_INT32, &v, sizeof(v), true);
    }
    void putText(const char* key, const std::string& v) {
        m_store->putBundleValue(key, Aldrix::VT_UTF8, v.c_str(), v.size() + 1, true);
    }

private:
    Aldrix::ISettingStrorage* m_store;
};

class Strategy : public plugtest::ReadyPluginTest {
protected:
    TestInstruction* strategy(const std::string& type) {
        auto* t = new TestInstruction(zqtest::frameworkUser());
        t->setType(type);
        return t;
    }
};

TEST_F(Strategy, OnlyTheBaseStrategyInAnyCaseIsStored) {
    const struct {
        const char* type;
        bool stored;
    } cases[] = {{"BASE", true}, {"Base", true}, {"base", true}, {"base2", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Store(protection::kSection)->clearBundle();
        TestInstruction* t = strategy(c.type);
        t->putInt("anti_uninstall.switch", 1);
        t->putText("anti_uninstall.pass_hash", "0123456789abcdef0123");
        t->putInt("anti_exit.switch", 1);
        t->putText("anti_exit.pass_hash", "fedcba9876543210fedc");
        EXPECT_EQ(plugin->onInstructionArrived(t), 0u);
        t->release();
        Store store;
        if (c.stored) {
            EXPECT_EQ(store.number(protection::kUninstallSwitchKey), 1);
            EXPECT_EQ(store.text(protection::kUninstallHashKey), "0123456789abcdef0123");
            EXPECT_EQ(store.number(protection::kExitSwitchKey), 1);
            EXPECT_EQ(store.text(protection::kExitHashKey), "fedcba9876543210fedc");
        } else {
            EXPECT_EQ(store.number(protection::kUninstallSwitchKey), -99);
            EXPECT_EQ(store.text(protection::kExitHashKey), "<absent>");
        }
    }
    plugtest::LogCapture& log = plugtest::LogCapture::get();
    EXPECT_TRUE(log.has("收到指令，指令类型: [base]"));
    EXPECT_TRUE(log.has("收到指令，指令类型: [base2]"));
    EXPECT_TRUE(log.has("收到防卸载[开启]的指令"));
    EXPECT_TRUE(log.has("收到防退出[开启]的指令"));
    // The hashes never reach the log.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
        EXPECT_EQ(line.find("fedcba9876543210"), std::string::npos) << line;
    }
    EXPECT_TRUE(plugtest::standins().instruction.feedback().empty());
}

TEST_F(Strategy, MissingProtectionsAreSwitchedOffAndTheFileIsTheOwnersOnly) {
    // An earlier strategy turned both on; one without the keys turns them off.
    TestInstruction* on = strategy("base");
    on->putInt("anti_uninstall.switch", 1);
    on->putText("anti_uninstall.pass_hash", "0123456789abcdef");
    on->putInt("anti_exit.switch", 1);
    on->putText("anti_exit.pass_hash", "0123456789abcdef");
    plugin->onInstructionArrived(on);
    on->release();

    TestInstruction* bare = strategy("base");
    // A switch of another value type, and a hash that is not text, count as absent.
    const int64_t wide = 1;
    bare->putBundleValue("anti_uninstall.switch", Aldrix::VT_INT64, &wide, sizeof(wide), true);
    bare->putInt("anti_exit.pass_hash", 5);
    EXPECT_EQ(plugin->onInstructionArrived(bare), 0u);
    bare->release();
    Store store;
    const int32_t zero = 0;
    for (const char* key : {protection::kUninstallSwitchKey, protection::kExitSwitchKey}) {
        EXPECT_EQ(store.raw(key, Aldrix::VT_INT32),
                  std::string(reinterpret_cast<const char*>(&zero), 4));
    }
    for (const char* key : {protection::kUninstallHashKey, protection::kExitHashKey}) {
        EXPECT_EQ(store.raw(key, Aldrix::VT_UTF8), std::string(1, '\0')) << key;
    }

    TestInstruction* two = strategy("base");
    two->putInt("anti_exit.switch", 2);
    plugin->onInstructionArrived(two);
    two->release();
    EXPECT_EQ(store.number(protection::kExitSwitchKey), 2);
    EXPECT_TRUE(plugtest::LogCapture::get().has("收到防退出[关闭]的指令"));

    struct stat st {};
    ASSERT_EQ(::stat(tree.dir.file("bundle/plugbase").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// ---- The password check.

std::vector<std::string>& checkLog() {
    static std::vector<std::string> lines;
    return lines;
}
void recordCheckLine(int, const std::string& line) {
    checkLog().push_back(line);
}

class Password : public ::testing::Test {
protected:
    void SetUp() override {
        Aldrix::CAldrix::instance()->m_bundleDir = dir.file("bundle/");
        digest = zqtest::createThrough<Aldrix::crypto::IDigest>(
            Aldrix::crypto::ALDRIXInterface_package_IDigest);
        ASSERT_NE(digest, nullptr);
        checkLog().clear();
    }
    void TearDown() override { digest->release(); }

    // hex(sha1(hex(sha256(head + password + middle)) + tail)) by the command-line tools.
    std::string toolHash(const std::string& password,
                         const protection::PasswordSalts& s = protection::PasswordSalts{}) {
        return sum("sha1sum", sum("sha256sum", s.head + password + s.middle) + s.tail);
    }
    std::string sum(const char* tool, const std::string& text) {
        zqtest::writeFile(dir.file("in"), text);
        const zqtest::ProcessResult r = plugtest::tool({tool, dir.file("in")});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output.substr(0, r.output.find(' '));
    }

    protection::ProtectionCheck check(Aldrix::ISettingStrorage* store) {
        return protection::ProtectionCheck(store, digest, zqtest::frameworkUser(),
                                           &recordCheckLine);
    }

    zqtest::TempDir dir;
    Aldrix::crypto::IDigest* digest = nullptr;
};

TEST_F(Password, HashesMadeByTheServerScheme) {
    Store store;
    store.putNumber(protection::kExitSwitchKey, 1);
    const std::string full = toolHash("s3cret-密码");
    ASSERT_EQ(full.size(), 40u);
    protection::ProtectionCheck c = check(store.get());
    EXPECT_EQ(c.passwordHash("s3cret-密码", c.salts()), full);

    const struct {
        const char* what;
        std::string stored;
        const char* typed;
        bool accepted;
    } cases[] = {
        {"whole hash", full, "s3cret-密码", true},
        {"first 16 equal, rest different", full.substr(0, 16) + std::string(24, 'x'), "s3cret-密码",
         true},
        {"the 16 characters alone", full.substr(0, 16), "s3cret-密码", true},
        {"15 characters", full.substr(0, 15), "s3cret-密码", false},
        {"16th character differs",
         full.substr(0, 15) + (full[15] == '0' ? "1" : "0") + full.substr(16), "s3cret-密码",
         false},
        {"wrong password", full, "s3cret", false},
        {"empty password", toolHash(""), "", true},
        {"empty stored hash", "", "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        store.putText(protection::kExitHashKey, k.stored);
        EXPECT_EQ(c.verifyExitPassword(k.typed), k.accepted);
        // The uninstall member reads its own keys: absent switch, so off.
        EXPECT_TRUE(c.verifyUninstallPassword(k.typed));
    }
    // Only the verdict is logged, never a hash.
    ASSERT_FALSE(checkLog().empty());
    for (const std::string& line : checkLog()) {
        EXPECT_TRUE(line == "输入的退出密码与当前退出密码匹配" ||
                    line == "输入的退出密码与当前退出密码不匹配")
            << line;
    }
}

TEST_F(Password, SaltsComeFromTheSettings) {
    protection::PasswordSalts salts;
    salts.head = "aaaa-bbbb-ccc";
    salts.middle = "1111-2222-3333-44";
    salts.tail = "ffff-eeee-dd";
    Store store;
    store.putNumber(protection::kUninstallSwitchKey, 1);
    store.putText(protection::kUninstallHashKey, toolHash("pw", salts));
    protection::ProtectionCheck c = check(store.get());
    EXPECT_FALSE(c.verifyUninstallPassword("pw"));
    store.putText(protection::kSaltHeadKey, salts.head);
    store.putText(protection::kSaltMiddleKey, salts.middle);
    store.putText(protection::kSaltTailKey, salts.tail);
    EXPECT_TRUE(c.verifyUninstallPassword("pw"));
    EXPECT_EQ(std::strlen(protection::kDefaultSaltHead), 13u);
    EXPECT_EQ(std::strlen(protection::kDefaultSaltMiddle), 17u);
    EXPECT_EQ(std::strlen(protection::kDefaultSaltTail), 12u);
}

TEST_F(Password, OnlyAnAbsentOrZeroSwitchMeansOff) {
    Store store;
    protection::ProtectionCheck c = check(store.get());
    // Absent.
    EXPECT_TRUE(c.verifyExitPassword(nullptr));
    store.putNumber(protection::kExitSwitchKey, 0);
    EXPECT_TRUE(c.verifyExitPassword(nullptr));
    // On: a null password asks only, and is refused.
    store.putNumber(protection::kExitSwitchKey, 2);
    EXPECT_FALSE(c.verifyExitPassword(nullptr));
    // A value longer than the first read is read again at its length.
    std::string longValue(2000, '\0');
    const int32_t one = 1;
    std::memcpy(&longValue[0], &one, sizeof(one));
    store->putBundleValue(protection::kExitSwitchKey, Aldrix::VT_INT32, longValue.data(),
                          longValue.size(), true);
    EXPECT_FALSE(c.verifyExitPassword(nullptr));
    std::memset(&longValue[0], 0, sizeof(one));
    store->putBundleValue(protection::kExitSwitchKey, Aldrix::VT_INT32, longValue.data(),
                          longValue.size(), true);
    EXPECT_TRUE(c.verifyExitPassword(nullptr));
    // A switch that cannot be read as a number is not taken for "off".
    store.putText(protection::kExitSwitchKey, "0");
    EXPECT_FALSE(c.verifyExitPassword(nullptr));
    // Neither is a missing store or a missing digest service.
    EXPECT_FALSE(check(nullptr).verifyExitPassword(nullptr));
    EXPECT_FALSE(check(nullptr).verifyExitPassword(""));
    store.putNumber(protection::kExitSwitchKey, 1);
    store.putText(protection::kExitHashKey, toolHash("pw"));
    protection::ProtectionCheck noDigest(store.get(), nullptr, zqtest::frameworkUser(), nullptr);
    EXPECT_FALSE(noDigest.verifyExitPassword("pw"));
    EXPECT_TRUE(c.verifyExitPassword("pw"));
}

TEST(PasswordText, WipedAndComparedOnlyOverSixteenCharacters) {
    std::string typed = "hunter2";
    const char* bytes = typed.data();
    protection::wipeText(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(std::memcmp(bytes, "\0\0\0\0\0\0\0", 7), 0);
    EXPECT_TRUE(protection::hashPrefixMatches("0123456789abcdefXX", "0123456789abcdefYY"));
    EXPECT_FALSE(protection::hashPrefixMatches("0123456789abcdef", "0123456789abcde"));
}

}  // namespace
