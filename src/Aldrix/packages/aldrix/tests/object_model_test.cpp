// The object model: counting, singletons, queries, creator entries, smart pointers and
// the caller-buffer protocol.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"

namespace Aldrix {
namespace test {

class ISample : public IAldrixUnknown {
public:
    virtual int value() = 0;

protected:
    ~ISample() = default;
};
ALDRIX_INTERFACE_IDS(ISample, "ISample", "sub.ISample", "pkg.sub.ISample")

class IOther : public IAldrixUnknown {
public:
    virtual int other() = 0;

protected:
    ~IOther() = default;
};
ALDRIX_INTERFACE_IDS(IOther, "IOther", "", "pkg.IOther")

std::vector<std::string> g_events;

class CSample : public CObjectBaseImpl<CSample, ISample, IOther> {
public:
    CSample() = default;
    explicit CSample(int v) : m_v(v) {}
    ~CSample() override { g_events.push_back("destroy"); }
    void FinalRelease() override { g_events.push_back("final"); }
    int value() override { return m_v; }
    int other() override { return -m_v; }

private:
    int m_v = 7;
};

class CSingle : public CObjectBaseImpl<CSingle, ISample>, public singleton_object {
public:
    CSingle() { ++constructed; }
    int value() override { return 1; }
    static std::atomic<int> constructed;
};
std::atomic<int> CSingle::constructed{0};

TEST(ObjectModel, LastReleaseRunsFinalReleaseThenDestroy) {
    g_events.clear();
    IAldrixUnknown* unk = nullptr;
    ASSERT_EQ(CSample::InternalCreateInstance(&unk, 5), ALDRIX_OK);
    void* p = nullptr;
    ASSERT_EQ(unk->queryInterface("pkg.sub.ISample", &p), ALDRIX_OK);
    auto* s = static_cast<ISample*>(p);
    EXPECT_EQ(s->value(), 5);
    EXPECT_EQ(unk->release(), 1u);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(s->release(), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{"final", "destroy"}));
}

TEST(ObjectModel, QueryAnswersEveryNameFormAndNothingElse) {
    IAldrixUnknown* unk = nullptr;
    ASSERT_EQ(CSample::InternalCreateInstance(&unk), ALDRIX_OK);
    for (const char* name : {"ISample", "sub.ISample", "pkg.sub.ISample", "IOther", "pkg.IOther",
                             "IAldrixUnknown", "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        EXPECT_EQ(unk->queryInterface(name, &p), ALDRIX_OK) << name;
        ASSERT_NE(p, nullptr);
        static_cast<IAldrixUnknown*>(p)->release();
    }
    void* untouched = reinterpret_cast<void*>(0x42);
    for (const char* name : {"isample", "", "pkg.ISample", "IOther2"}) {
        EXPECT_EQ(unk->queryInterface(name, &untouched), ERR_NO_INTERFACE) << name;
        EXPECT_EQ(untouched, reinterpret_cast<void*>(0x42));
    }
    // Interfaces are distinct sub-objects of one object.
    void* a = nullptr;
    void* b = nullptr;
    unk->queryInterface("IOther", &a);
    unk->queryInterface("IAldrixUnknown", &b);
    EXPECT_EQ(static_cast<IOther*>(a)->other(), -7);
    EXPECT_EQ(b, unk);
    static_cast<IOther*>(a)->release();
    static_cast<IAldrixUnknown*>(b)->release();
    EXPECT_EQ(unk->release(), 0u);
}

TEST(ObjectModel, SingletonIsBuiltOnceAndNeverCounted) {
    std::vector<std::thread> threads;
    std::vector<IAldrixUnknown*> got(8, nullptr);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { CSingle::InternalCreateInstance(&got[i]); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(CSingle::constructed.load(), 1);
    for (auto* g : got) {
        EXPECT_EQ(g, got[0]);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[0]->addRef(), kSingletonRefCount);
        EXPECT_EQ(got[0]->release(), kSingletonRefCount);
    }
    void* p = nullptr;
    EXPECT_EQ(got[0]->queryInterface("ISample", &p), ALDRIX_OK);
    EXPECT_EQ(static_cast<ISample*>(p)->value(), 1);
    EXPECT_EQ(CSingle::instance(), CSingle::instance());
}

TEST(ObjectModel, CreatorEntryMatchesExactNamesOnly) {
    void* out = nullptr;
    EXPECT_EQ(CBaseObjectCreator<CSample>::CheckAndCreate(nullptr, "ISample", "isample", &out),
              ERR_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CBaseObjectCreator<CSample>::CheckAndCreate(nullptr, "ISample", "ISample", &out),
              ALDRIX_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<ISample*>(out)->release(), 0u);
}

using SamplePtr = _smart_ptr_t<_object_NAME<ISample, ALDRIXInterface_package_ISample>>;
using OtherPtr = _smart_ptr_t<_object_NAME<IOther, ALDRIXInterface_package_IOther>>;

TEST(ObjectModel, SmartPointerAssignmentRules) {
    IAldrixUnknown* unk = nullptr;
    ASSERT_EQ(CSample::InternalCreateInstance(&unk), ALDRIX_OK);
    void* p = nullptr;
    unk->queryInterface("ISample", &p);
    unk->release();
    SamplePtr a(static_cast<ISample*>(p));  // adopts: count 1
    SamplePtr b;
    b = a;  // count 2
    a = b;  // same pointer: no change
    SamplePtr& self = a;
    a = self;
    EXPECT_EQ(a->addRef(), 3u);
    a->release();
    OtherPtr other(a);  // queried: count 3
    ASSERT_TRUE(other);
    EXPECT_EQ(other->other(), -7);
    other.reset();
    b.reset();
    g_events.clear();
    a.reset();
    EXPECT_EQ(g_events.size(), 2u);
}

TEST(ObjectModel, CallerBufferProtocol) {
    size_t len = 100;
    EXPECT_EQ(copyTextOut("abcd", nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
    char buf[8] = "zzzzzzz";
    len = 4;
    EXPECT_EQ(copyTextOut("abcd", buf, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(buf[0], 'z');
    len = 5;
    EXPECT_EQ(copyTextOut("abcd", buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(copyTextOut("abcd", buf, nullptr), ERR_INVALID_ARG);
}

TEST(ObjectModel, GuardTurnsExceptionsIntoCodes) {
    EXPECT_EQ(guarded([]() -> ErrorCode { throw std::bad_alloc(); }), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(guarded([]() -> ErrorCode { throw 1; }), ERR_GENERAL);
    EXPECT_EQ(guarded([]() -> ErrorCode { return 7; }), 7u);
}

}  // namespace test
}  // namespace Aldrix
