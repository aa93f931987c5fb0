// The permission package in one process: its entry and table, the reporter's bookkeeping, the
// client against a stand-in server over the framework's sockets, and the server's rules with
// recording dialog objects in place of the user interface's.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AldrixObject.h"
#include "CSysGrantImpl.h"
#include "CSysGrantReporter.h"
#include "CSysGrantUIClientImpl.h"
#include "CSysGrantUIServerImpl.h"
#include "FrameworkUser.h"
#include "ILumraUI.h"
#include "ISysGrant.h"
#include "SysGrantRecord.h"
#include "SysGrantTest.h"
#include "TestSupport.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

using namespace sysgranttest;
using SysGrant::_SysGrantUIRequest;
using SysGrant::CSysGrantUIClientImpl;
using SysGrant::CSysGrantUIServerImpl;

class SysGrantTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

// ---- The package's entry and its table.

// A user that refuses one identifier and forwards the rest.
class RefusingUser : public Aldrix::IAldrixUser {
public:
    explicit RefusingUser(const char* refused) : m_refused(refused) {}
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode getBusinessName(char* b, size_t* l) const override {
        return zqtest::frameworkUser()->getBusinessName(b, l);
    }
    Aldrix::ErrorCode getUserName(char* b, size_t* l) const override {
        return zqtest::frameworkUser()->getUserName(b, l);
    }
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        if (std::strcmp(id, m_refused) == 0) {
            return 0xE0010012;
        }
        return zqtest::frameworkUser()->createAldrixInterface(id, out);
    }
    Aldrix::ErrorCode createAldrixUser(const char* b, const char* u,
                                       Aldrix::IAldrixUser** out) const override {
        return zqtest::frameworkUser()->createAldrixUser(b, u, out);
    }

private:
    const char* m_refused;
};

TEST_F(SysGrantTest, PackageEntryChecksItsArgumentsAndHandsOutOneObjectPerName) {
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    Aldrix::IAldrixPackage* out = nullptr;
    EXPECT_EQ(createPackage(nullptr, &out, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("", &out, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("SysGrant", nullptr, user, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("SysGrant", &out, nullptr, nullptr), 0xE0010004u);
    EXPECT_EQ(createPackage("sysgrant", &out, user, nullptr), 0xE0010012u);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(createPackage("SysGrant", &out, user, nullptr), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->addRef(), 20000u);
    EXPECT_TRUE(out->isSupporttedInterface("ISysGrantUIClient"));
    EXPECT_TRUE(out->isSupporttedInterface("ISysGrantUIServer"));

    void* first = nullptr;
    void* second = nullptr;
    void* client = nullptr;
    void* other = nullptr;
    EXPECT_EQ(out->createAldrixInterface(user, "ISysGrantUIServer", &first), 0u);
    EXPECT_EQ(out->createAldrixInterface(user, "ISysGrantUIServer", &second), 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, static_cast<SysGrant::ISysGrantUIServer*>(CSysGrantUIServerImpl::instance()));
    EXPECT_EQ(out->createAldrixInterface(user, "ISysGrantUIClient", &client), 0u);
    EXPECT_EQ(client, static_cast<SysGrant::ISysGrantUIClient*>(CSysGrantUIClientImpl::instance()));
    EXPECT_EQ(out->createAldrixInterface(user, "IOther", &other), 0xE0010002u);
    EXPECT_EQ(out->createAldrixInterface(nullptr, "ISysGrantUIClient", &other), 0xE0010004u);
    EXPECT_EQ(other, nullptr);
    for (size_t i = 0; i < SysGrant::kSysGrantRowCount; ++i) {
        EXPECT_TRUE(SysGrant::CSysGrantImpl::instance()->hasRow(i)) << i;
    }
}

TEST_F(SysGrantTest, AMissingRowFailsThePackageAndIsLoggedByName) {
    RefusingUser refusing("time.ITime");
    Aldrix::IAldrixPackage* out = nullptr;
    EXPECT_EQ(createPackage("SysGrant", &out, &refusing, nullptr), 0xE0010002u);
    // Handed out all the same; the rows before the missing one are there, it is not.
    EXPECT_NE(out, nullptr);
    auto* impl = SysGrant::CSysGrantImpl::instance();
    EXPECT_TRUE(impl->hasRow(13));
    EXPECT_FALSE(impl->hasRow(14));
    // The kept user again: the whole table anew.
    EXPECT_EQ(impl->init(zqtest::frameworkUser()), 0u);
    EXPECT_TRUE(impl->hasRow(14));
}

// ---- The reporter.

TEST_F(SysGrantTest, ReporterKeepsTheFirstNameAndMarksEveryNewState) {
    auto* reporter = SysGrant::CSysGrantReporter::instance();
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    SysGrant::CSysGrantReporter::reportItem item;

    EXPECT_EQ(reporter->report(guid(1), name31.c_str(), 1, 1), 0u);
    ASSERT_TRUE(zqtest::waitFor([&] { return reporter->item(guid(1), &item) && item.reported; }));
    EXPECT_EQ(std::string(item.name), name31);
    EXPECT_EQ(reporter->report(guid(2), name32.c_str(), 1, 1), 0xE0010004u);
    EXPECT_FALSE(reporter->item(guid(2), &item));

    // The same state again changes nothing and starts no thread.
    ASSERT_TRUE(zqtest::waitFor([&] { return !reporter->threadRunning(); }));
    EXPECT_EQ(reporter->report(guid(1), "other", 3, 1), 0u);
    EXPECT_FALSE(reporter->threadRunning());
    // 1, 0, 1: each change is reported again; type and name stay the first ones.
    for (int state : {0, 1}) {
        EXPECT_EQ(reporter->report(guid(1), "other", 3, state), 0u);
        ASSERT_TRUE(zqtest::waitFor([&] {
            return reporter->item(guid(1), &item) && item.reported && item.state == state;
        }));
        EXPECT_EQ(item.type, 1);
        EXPECT_EQ(std::string(item.name), name31);
    }
}

// ---- The client.

_SysGrantUIRequest request(int32_t type, uint32_t n, int32_t action, const char* name) {
    _SysGrantUIRequest r{};
    r.size = sizeof(r);
    r.type = type;
    r.guid = guid(n);
    r.action = action;
    r.name = name;
    return r;
}

TEST_F(SysGrantTest, ClientRefusesBadRequests) {
    auto* client = CSysGrantUIClientImpl::instance();
    _SysGrantUIRequest r = request(1, 1, 1, "zqAgent");
    EXPECT_EQ(client->requestSysGrantUI(nullptr, &r), 0xE0010004u);
    EXPECT_EQ(client->requestSysGrantUI(zqtest::frameworkUser(), nullptr), 0xE0010004u);
    r.size = 39;
    EXPECT_EQ(client->requestSysGrantUI(zqtest::frameworkUser(), &r), 0xE00110D8u);
    EXPECT_TRUE(client->pendingRecords().empty());
}

TEST_F(SysGrantTest, RequestsWaitForTheServerAndLeaveAsOneExactRecordPerGuid) {
    auto* client = CSysGrantUIClientImpl::instance();
    CountingClock clock;
    client->setClock(&clock);
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();

    _SysGrantUIRequest show = request(1, 1, 1, "zqAgent");
    ASSERT_EQ(client->requestSysGrantUI(user, &show), 0u);
    // Show, close, show of another prompt while the server is away: one show remains.
    _SysGrantUIRequest other = request(3, 2, 1, "ext");
    _SysGrantUIRequest otherClose = request(3, 2, 0, "ext");
    for (auto* r : {&other, &otherClose, &other}) {
        ASSERT_EQ(client->requestSysGrantUI(user, r), 0u);
    }
    // A close for a prompt never shown is ignored.
    _SysGrantUIRequest unknownClose = request(1, 9, 0, "x");
    ASSERT_EQ(client->requestSysGrantUI(user, &unknownClose), 0u);
    EXPECT_EQ(client->pendingRecords().size(), 2u);
    ASSERT_TRUE(zqtest::waitFor([&] { return clock.pauses() >= 2; }));
    EXPECT_EQ(clock.lastPause(), 5000u);

    // A server callback lives as long as the process.
    CaptureServer& server = *new CaptureServer();
    ASSERT_EQ(server.start(), 0u);
    ASSERT_TRUE(server.waitRecords(2));
    const std::vector<std::string> got = server.records();
    ASSERT_EQ(got.size(), 2u);
    const std::string expected =
        std::string("\x28\0\0\0\x30\0\0\0\0\0\0\0\x01\0\0\0", 16) +
        "\xD5\xC3\xB2\xA1\x22\x11\x44\x33\x50\x51\x52\x53\x54\x55\x56\x57" +
        std::string("\x01\0\0\0\x28\0\0\0", 8) + std::string("zqAgent\0", 8);
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], wireRecord(3, guid(2), 1, "ext"));

    // Shown again: not sent again (a later close is the next record).
    ASSERT_EQ(client->requestSysGrantUI(user, &show), 0u);
    _SysGrantUIRequest closeShow = request(1, 1, 0, "zqAgent");
    ASSERT_EQ(client->requestSysGrantUI(user, &closeShow), 0u);
    ASSERT_TRUE(server.waitRecords(3));
    EXPECT_EQ(server.records()[2], wireRecord(1, guid(1), 0, "zqAgent"));
    EXPECT_EQ(server.openSessions(), 1u);
    client->setClock(nullptr);
}

TEST_F(SysGrantTest, ShowsAreSentAgainAfterTheServerWentAwayAndTheLastCloseEndsTheSession) {
    auto* client = CSysGrantUIClientImpl::instance();
    CountingClock clock;
    client->setClock(&clock);
    Aldrix::IAldrixUser* user = zqtest::frameworkUser();
    // A server callback lives as long as the process.
    CaptureServer& server = *new CaptureServer();
    ASSERT_EQ(server.start(), 0u);

    _SysGrantUIRequest first = request(1, 1, 1, "a");
    _SysGrantUIRequest second = request(3, 2, 1, "b");
    ASSERT_EQ(client->requestSysGrantUI(user, &first), 0u);
    ASSERT_TRUE(server.waitRecords(1));
    // While connected a show leaves at once.
    ASSERT_EQ(client->requestSysGrantUI(user, &second), 0u);
    ASSERT_TRUE(server.waitRecords(2));

    server.dropSessions();
    ASSERT_TRUE(server.waitRecords(4));
    std::vector<std::string> got = server.records();
    EXPECT_EQ(got[2], wireRecord(1, guid(1), 1, "a"));
    EXPECT_EQ(got[3], wireRecord(3, guid(2), 1, "b"));

    _SysGrantUIRequest closeFirst = request(1, 1, 0, "a");
    _SysGrantUIRequest closeSecond = request(3, 2, 0, "b");
    ASSERT_EQ(client->requestSysGrantUI(user, &closeFirst), 0u);
    ASSERT_TRUE(server.waitRecords(5));
    // The session the server dropped may end on its side after the new one carried records.
    EXPECT_TRUE(zqtest::waitFor([&] { return server.openSessions() == 1u; }));
    ASSERT_EQ(client->requestSysGrantUI(user, &closeSecond), 0u);
    ASSERT_TRUE(server.waitRecords(6));
    got = server.records();
    // A close carries the first request's type and name.
    EXPECT_EQ(got[4], wireRecord(1, guid(1), 0, "a"));
    EXPECT_EQ(got[5], wireRecord(3, guid(2), 0, "b"));
    EXPECT_TRUE(server.waitSessionsClosed(2));
    EXPECT_TRUE(client->pendingRecords().empty());
    EXPECT_TRUE(zqtest::waitFor([&] { return !client->connected(); }));

    // Idle again: the next show connects anew.
    ASSERT_EQ(client->requestSysGrantUI(user, &first), 0u);
    ASSERT_TRUE(server.waitRecords(7));
    client->setClock(nullptr);
}

TEST_F(SysGrantTest, AReporterRefusalStillSendsTheRequest) {
    auto* client = CSysGrantUIClientImpl::instance();
    // A server callback lives as long as the process.
    CaptureServer& server = *new CaptureServer();
    ASSERT_EQ(server.start(), 0u);
    const std::string name32(32, 'x');
    _SysGrantUIRequest r = request(1, 40, 1, name32.c_str());
    ASSERT_EQ(client->requestSysGrantUI(zqtest::frameworkUser(), &r), 0u);
    ASSERT_TRUE(server.waitRecords(1));
    EXPECT_EQ(server.records()[0], wireRecord(1, guid(40), 1, name32));
    SysGrant::CSysGrantReporter::reportItem item;
    EXPECT_FALSE(SysGrant::CSysGrantReporter::instance()->item(guid(40), &item));
}

// ---- The server.

struct Journal {
    std::mutex lock;
    int made = 0;
    int shows = 0;
    int closes = 0;
    int freed = 0;
    std::string lastName;
    int32_t lastType = 0;
};

// A dialog object that records what the server does with it.
class RecordingDialog
    : public Aldrix::CObjectBaseImpl<RecordingDialog, lumra::ILumraSysGrantDialog> {
public:
    explicit RecordingDialog(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    ~RecordingDialog() override {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        ++m_journal->freed;
    }
    Aldrix::ErrorCode clearBundle() override { return 0; }
    Aldrix::ErrorCode cloneBundle(Aldrix::IIntDataBundleBase*, bool) override { return 0; }
    Aldrix::ErrorCode hasBundleValue(long long key, bool& present) override {
        present = m_values.count(key) != 0;
        return 0;
    }
    Aldrix::ErrorCode eraseBundleValue(long long key) override {
        m_values.erase(key);
        return 0;
    }
    Aldrix::ErrorCode getBundleValueType(long long, Aldrix::VALUETYPE&) override { return 0; }
    Aldrix::ErrorCode putBundleValue(long long key, Aldrix::VALUETYPE, const void* data,
                                     size_t length, bool overwrite) override {
        if (!overwrite && m_values.count(key) != 0) {
            return 0xE0011032;
        }
        m_values[key] = std::string(static_cast<const char*>(data), length);
        return 0;
    }
    Aldrix::ErrorCode getBundleValue(long long, Aldrix::VALUETYPE, unsigned char*,
                                     size_t*) override {
        return 0xE0010001;
    }
    Aldrix::ErrorCode getBundleValueCount(size_t& count) override {
        count = m_values.size();
        return 0;
    }
    Aldrix::ErrorCode getBundleKeyList(Aldrix::IIntBundleKeyList**) override { return 0xE0010001; }
    Aldrix::ErrorCode showDialog() override {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        ++m_journal->shows;
        const std::string& name = m_values[1];
        m_journal->lastName = name.substr(0, name.find('\0'));
        std::memcpy(&m_journal->lastType, m_values[0].data(), sizeof(int32_t));
        return m_journal->lastType == 1 || m_journal->lastType == 3 ? 0 : 0xE0010004;
    }
    Aldrix::ErrorCode closeDialog() override {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        ++m_journal->closes;
        return 0;
    }

private:
    std::shared_ptr<Journal> m_journal;
    std::map<long long, std::string> m_values;
};

class SysGrantServer : public SysGrantTest {
protected:
    void SetUp() override {
        SysGrantTest::SetUp();
        auto* server = CSysGrantUIServerImpl::instance();
        std::shared_ptr<Journal> journal = m_journal;
        server->setDialogFactory([journal]() -> lumra::ILumraSysGrantDialog* {
            {
                std::lock_guard<std::mutex> hold(journal->lock);
                ++journal->made;
            }
            auto* dialog = new RecordingDialog(journal);
            void* p = nullptr;
            dialog->queryInterface("ILumraSysGrantDialog", &p);
            return static_cast<lumra::ILumraSysGrantDialog*>(p);
        });
        ASSERT_EQ(server->init(zqtest::frameworkUser()), 0u);
        EXPECT_EQ(server->init(zqtest::frameworkUser()), 0xE0011020u);
    }

    // Waits until the journal satisfies `done`.
    bool journalSays(const std::function<bool(const Journal&)>& done) {
        return zqtest::waitFor([&] {
            std::lock_guard<std::mutex> hold(m_journal->lock);
            return done(*m_journal);
        });
    }
    // A later record over `peer` that the server handles after every earlier one: its show.
    void flush(RawPeer& peer, int shows) {
        ASSERT_TRUE(peer.send(wireRecord(1, guid(999), 1, "flush")));
        ASSERT_TRUE(journalSays([&](const Journal& j) { return j.shows >= shows; }));
    }

    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
};

TEST_F(SysGrantServer, MalformedRecordsGetOneErrorLineAndNoDialog) {
    RawPeer peer;
    ASSERT_TRUE(peer.connect(SysGrant::kSysGrantServerName));
    const std::string good = wireRecord(1, guid(1), 1, "zqAgent");
    auto patched = [&](size_t at, uint32_t value, size_t cut = 0) {
        std::string bytes = good.substr(0, good.size() - cut);
        std::memcpy(&bytes[at], &value, sizeof(value));
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"39 bytes", good.substr(0, 39)},
        {"total differs", patched(4, 49)},
        {"header 41", patched(0, 41)},
        {"offset 41", patched(36, 41)},
        {"offset past the end", patched(36, 4000)},
        {"no NUL", patched(4, 47, 1)},
    };
    // The error lines themselves are the relay test's (a process with the package's log).
    for (const auto& c : cases) {
        ASSERT_TRUE(peer.send(c.bytes)) << c.what;
    }
    flush(peer, 1);
    std::lock_guard<std::mutex> hold(m_journal->lock);
    EXPECT_EQ(m_journal->made, 1);  // the flush's only
}

TEST_F(SysGrantServer, OneDialogPerGuidKeepsItsFirstNameAndAnySessionClosesIt) {
    RawPeer first;
    RawPeer second;
    ASSERT_TRUE(first.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(second.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(first.send(wireRecord(1, guid(1), 1, "zqAgent")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 1; }));
    ASSERT_TRUE(first.send(wireRecord(3, guid(1), 1, "other")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 2; }));
    {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        EXPECT_EQ(m_journal->made, 1);
        EXPECT_EQ(m_journal->lastName, "zqAgent");
        EXPECT_EQ(m_journal->lastType, 1);
    }
    // Action 2 does nothing; a close over the other session closes the dialog.
    ASSERT_TRUE(second.send(wireRecord(1, guid(1), 2, "zqAgent")));
    ASSERT_TRUE(second.send(wireRecord(1, guid(1), 0, "zqAgent")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.closes == 1 && j.freed == 1; }));
    flush(second, 3);
    std::lock_guard<std::mutex> hold(m_journal->lock);
    EXPECT_EQ(m_journal->made, 2);
}

TEST_F(SysGrantServer, TheEndOfTheAskingSessionEndsItsDialogsOnly) {
    RawPeer asking;
    RawPeer other;
    ASSERT_TRUE(asking.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(other.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(asking.send(wireRecord(1, guid(1), 1, "a")));
    ASSERT_TRUE(other.send(wireRecord(1, guid(2), 1, "b")));
    // A failing show keeps its dialog object until the session ends.
    ASSERT_TRUE(asking.send(wireRecord(2, guid(3), 1, "c")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 3; }));
    asking.close();
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 2; }));
    other.close();
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 3; }));
}

// A GUID belongs to the session whose show opened the dialog now on screen: a session that
// lost it (closed by another, or shown anew by another) no longer closes it when it ends.
TEST_F(SysGrantServer, OnlyTheSessionWhoseShowOpenedTheDialogOnScreenEndsIt) {
    RawPeer first;
    RawPeer second;
    RawPeer third;
    for (RawPeer* p : {&first, &second, &third}) {
        ASSERT_TRUE(p->connect(SysGrant::kSysGrantServerName));
    }
    // guid(1) stays the first's; guid(2) is closed by the second and opened again by the
    // third; guid(3) is shown anew by the third.
    ASSERT_TRUE(first.send(wireRecord(1, guid(1), 1, "own")));
    ASSERT_TRUE(first.send(wireRecord(1, guid(2), 1, "lost")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 2; }));
    ASSERT_TRUE(second.send(wireRecord(1, guid(2), 0, "lost")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 1; }));
    ASSERT_TRUE(third.send(wireRecord(1, guid(2), 1, "lost")));
    ASSERT_TRUE(first.send(wireRecord(1, guid(3), 1, "taken")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 4; }));
    ASSERT_TRUE(third.send(wireRecord(1, guid(3), 1, "taken")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 5; }));

    first.close();
    // The first's own dialog goes; the server ends a session's dialogs under its lock, so the
    // third's next record is handled once that end is over.
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 2; }));
    ASSERT_TRUE(third.send(wireRecord(1, guid(2), 1, "lost")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.shows == 6; }));
    {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        EXPECT_EQ(m_journal->made, 4);
        EXPECT_EQ(m_journal->freed, 2) << "the first's end closed dialogs that are not its own";
    }
    third.close();
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 4; }));
}

TEST_F(SysGrantServer, PromptsAreBoundedPerSessionAndForAllSessionsTogether) {
    const int perSession = static_cast<int>(SysGrant::kMaxPromptsPerSession);
    const int all = static_cast<int>(SysGrant::kMaxPromptsOpen);
    ASSERT_EQ(all % perSession, 0);
    // Sessions one after another, each showing one prompt more than it may keep; a show of a
    // prompt it has is still taken (and proves the refusal before it was handled).
    std::vector<std::unique_ptr<RawPeer>> peers;
    int shows = 0;
    for (int p = 1; p <= all / perSession; ++p) {
        peers.push_back(std::make_unique<RawPeer>());
        RawPeer& peer = *peers.back();
        ASSERT_TRUE(peer.connect(SysGrant::kSysGrantServerName));
        for (int i = 0; i <= perSession; ++i) {
            ASSERT_TRUE(peer.send(wireRecord(1, guid(100 * p + i), 1, "p")));
        }
        ASSERT_TRUE(peer.send(wireRecord(1, guid(100 * p), 1, "p")));
        shows += perSession + 1;
        ASSERT_TRUE(journalSays([&](const Journal& j) { return j.shows == shows; }));
    }
    // All are open: a new session under its own bound is refused too, until a close (from
    // any session) makes room.
    RawPeer late;
    ASSERT_TRUE(late.connect(SysGrant::kSysGrantServerName));
    ASSERT_TRUE(late.send(wireRecord(1, guid(9000), 1, "p")));
    ASSERT_TRUE(late.send(wireRecord(1, guid(100), 0, "p")));
    ASSERT_TRUE(journalSays([](const Journal& j) { return j.freed == 1; }));
    {
        std::lock_guard<std::mutex> hold(m_journal->lock);
        EXPECT_EQ(m_journal->made, all) << "a show beyond the bound for all sessions was taken";
    }
    ASSERT_TRUE(late.send(wireRecord(1, guid(9001), 1, "p")));
    ASSERT_TRUE(journalSays([&](const Journal& j) { return j.shows == shows + 1; }));
    std::lock_guard<std::mutex> hold(m_journal->lock);
    EXPECT_EQ(m_journal->made, all + 1);
}

}  // namespace
