// The swappable bundle, the bundle lists, and creation of every bundle kind by identifier.
#include <gtest/gtest.h>
#include "FrameworkUser.h"

#include <type_traits>

#include "BundleTestUtil.h"
#include "IAldrix.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/bundle/CDataBundleImpl.h"
#include "packages/aldrix/bundle/CDataBundleListImpl.h"
#include "packages/aldrix/bundle/CIntDataBundleImpl.h"
#include "packages/aldrix/bundle/CSwappableBundleImpl.h"

namespace Aldrix {
namespace test {
namespace {

// Tests a swappable bundle that forwards to an inner one, the lists that hold bundles, and the
// creation of each kind by identifier. Much of the checking is reference counting: getInnerData
// lends a pointer without adding a reference, detach and attach move a reference between owner and
// caller, and a list adds one for each entry. An extra or missing reference therefore shows up as
// a wrong count. The tests by identifier share one framework user and pass each raw pointer to a
// function instantiated for exactly its interface.
IDataBundle* bundleWith(const char* key, int32_t v) {
    auto* b = makeObject<CDataBundleImpl, IDataBundle>("IDataBundle");
    EXPECT_EQ(putInt32(b, key, v), ALDRIX_OK);
    return b;
}

// Gives -1 when the key is absent or the read fails, so tests must not store -1 as a real value.
// Taking the base interface lets it read plain and swappable bundles alike.
int32_t readInt(IDataBundleBase* b, const char* key) {
    return b->getBundleValueTemplate<int32_t, VT_INT32>(key, -1);
}

class Swappable : public ::testing::Test {
protected:
    void SetUp() override {
        s = makeObject<CSwappableBundleImpl, ISwappableBundle>("ISwappableBundle");
    }
    void TearDown() override { EXPECT_EQ(s->release(), 0u); }
    ISwappableBundle* s = nullptr;
};

TEST_F(Swappable, WorksAtOnceAndForwardsToItsInnerBundle) {
    // A new swappable bundle already has an inner bundle, so it can be written to without a prior
    // attach.
    ASSERT_NE(s->getInnerData(), nullptr);
    ASSERT_EQ(putInt32(s, "a", 1), ALDRIX_OK);
    // Reading through the inner pointer proves that the write was forwarded and not kept in the
    // outer object.
    EXPECT_EQ(readInt(s->getInnerData(), "a"), 1);
    EXPECT_EQ(keysOf(s), (std::vector<std::string>{"a"}));
    EXPECT_EQ(putInt32(s, "a", 2, false), ERR_KEY_EXISTS);  // the inner bundle's code

    // It is a bundle, yet it does not answer the bundle identifiers.
    for (const char* name : {"IDataBundle", "aldrix.IDataBundle", "IDataBundleV2"}) {
        void* p = nullptr;
        EXPECT_EQ(s->queryInterface(name, &p), ERR_NO_INTERFACE) << name;
    }
    for (const char* name : {"ISwappableBundle", "aldrix.ISwappableBundle", "IAldrixUnknown",
                             "aldrix.IAldrixUnknown"}) {
        void* p = nullptr;
        ASSERT_EQ(s->queryInterface(name, &p), ALDRIX_OK) << name;
        releaseQueried<ISwappableBundle>(name, p);
    }
}

TEST_F(Swappable, WithoutAnInnerBundleEveryOperationAnswersGeneralFailure) {
    // The inner bundle's reference passes to the test here. It goes back through attach at the
    // end, so the test never releases it itself.
    IDataBundle* inner = s->detach();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(s->detach(), nullptr);
    EXPECT_EQ(s->getInnerData(), nullptr);
    bool present = false;
    VALUETYPE type = VT_BOOL;
    size_t n = 0;
    int32_t v = 1;
    unsigned char buf[4];
    IBundleKeyList* list = nullptr;
    // Arguments from here to the key list call are valid, so ERR_GENERAL can only come from the
    // absent inner bundle.
    EXPECT_EQ(s->clearBundle(), ERR_GENERAL);
    EXPECT_EQ(s->cloneBundle(inner, true), ERR_GENERAL);
    EXPECT_EQ(s->hasBundleValue("k", present), ERR_GENERAL);
    EXPECT_EQ(s->eraseBundleValue("k"), ERR_GENERAL);
    EXPECT_EQ(s->getBundleValueType("k", type), ERR_GENERAL);
    EXPECT_EQ(s->putBundleValue("k", VT_INT32, &v, 4, true), ERR_GENERAL);
    EXPECT_EQ(s->getBundleValue("k", VT_INT32, buf, &n), ERR_GENERAL);
    EXPECT_EQ(s->getBundleValueCount(n), ERR_GENERAL);
    EXPECT_EQ(s->getBundleKeyList(&list), ERR_GENERAL);
    // Argument checks come first.
    EXPECT_EQ(s->hasBundleValue("", present), ERR_INVALID_ARG);
    // A valid put gives ERR_GENERAL in this state, so ERR_INVALID_ARG shows that the outer bundle
    // checks its arguments before it looks for an inner one.
    EXPECT_EQ(s->putBundleValue("k", VT_INT32, &v, 0, true), ERR_INVALID_ARG);
    EXPECT_EQ(s->getBundleValue("k", VT_INT32, buf, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(s->cloneBundle(nullptr, true), ERR_INVALID_ARG);
    EXPECT_EQ(s->getBundleKeyList(nullptr), ERR_INVALID_ARG);

    // attach with no previous holder on an empty outer bundle only installs.
    s->attach(inner, nullptr);
    EXPECT_EQ(s->getInnerData(), inner);
    // The outer bundle is usable again as soon as an inner one is installed.
    EXPECT_EQ(s->clearBundle(), ALDRIX_OK);
}

TEST_F(Swappable, AttachHandsBackThePreviousBundleWithItsReference) {
    IDataBundle* first = s->getInnerData();
    ASSERT_EQ(putInt32(s, "old", 1), ALDRIX_OK);
    IDataBundle* other = bundleWith("new", 2);
    IDataBundle* previous = nullptr;
    s->attach(other, &previous);  // takes over our reference to `other`
    EXPECT_EQ(previous, first);
    // The outer bundle's own reference moves to the caller, so the count stays at 1. A count of 2
    // would mean that attach had added one which nobody gives back.
    EXPECT_EQ(refCount(previous), 1u);
    EXPECT_EQ(readInt(s, "new"), 2);
    EXPECT_EQ(readInt(s, "old"), -1);
    // This single reference now belongs to the outer bundle, so the test must not release it.
    EXPECT_EQ(refCount(other), 1u);

    // Without a holder the previous bundle is released.
    s->attach(previous, nullptr);
    // The first bundle is owned by the outer one again and the test holds no reference to either.
    // The pointer to the other bundle must not be used after this point.
    EXPECT_EQ(readInt(s, "old"), 1);
}

TEST_F(Swappable, SwapExchangesInnerBundlesWithBalancedReferences) {
    auto* t = makeObject<CSwappableBundleImpl, ISwappableBundle>("ISwappableBundle");
    ASSERT_EQ(putInt32(s, "mine", 1), ALDRIX_OK);
    ASSERT_EQ(putInt32(t, "theirs", 2), ALDRIX_OK);
    // Borrowed pointers, kept only to recognise the two inner bundles after the exchange; they are
    // not released here.
    IDataBundle* sInner = s->getInnerData();
    IDataBundle* tInner = t->getInnerData();
    EXPECT_EQ(s->swap(t), ALDRIX_OK);
    EXPECT_EQ(s->getInnerData(), tInner);
    EXPECT_EQ(t->getInnerData(), sInner);
    EXPECT_EQ(readInt(s, "theirs"), 2);
    EXPECT_EQ(readInt(t, "mine"), 1);
    // Each inner bundle changes owner but still has one, so both counts stay at 1.
    EXPECT_EQ(refCount(sInner), 1u);
    EXPECT_EQ(refCount(tInner), 1u);
    EXPECT_EQ(s->swap(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(s->swap(s), ALDRIX_OK);  // with itself: no change, no self-deadlock
    EXPECT_EQ(s->getInnerData(), tInner);
    // Source and target are the same outer bundle, and so the same inner one; the clone has to
    // return with success all the same.
    EXPECT_EQ(s->cloneBundle(s, true), ALDRIX_OK);
    EXPECT_EQ(t->release(), 0u);
}

TEST(BundleList, HoldsItsOwnReferencesAndReleasesThemAtTheEnd) {
    auto* list = makeObject<CDataBundleListImpl, IDataBundleList>("IDataBundleList");
    IDataBundle* a = bundleWith("a", 1);
    EXPECT_EQ(list->addInstance(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(list->addInstance(a), ALDRIX_OK);
    EXPECT_EQ(list->addInstance(a), ALDRIX_OK);  // the same bundle twice
    EXPECT_EQ(list->getCount(), 2u);
    // One reference from the creation plus one for each of the two entries: duplicates are neither
    // merged nor share a reference.
    EXPECT_EQ(refCount(a), 3u);

    IDataBundle* got = nullptr;
    ASSERT_EQ(list->getInstanceByIndex(1, &got), ALDRIX_OK);
    EXPECT_EQ(got, a);
    // Fetching an entry adds a reference for the caller, 3 to 4, and this release brings it back
    // to 3.
    EXPECT_EQ(got->release(), 3u);
    // With two entries the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(list->getInstanceByIndex(2, &got), ERR_INVALID_ARG);
    EXPECT_EQ(list->getInstanceByIndex(0, nullptr), ERR_INVALID_ARG);

    EXPECT_EQ(a->release(), 2u);  // the list still holds it
    ASSERT_EQ(list->getInstanceByIndex(0, &got), ALDRIX_OK);
    EXPECT_EQ(readInt(got, "a"), 1);
    // The count goes from 2 to 3 with the fetch above and to 4 here. Releasing the list drops its
    // two references, leaving 2, which the last two releases take to 1 and then 0.
    got->addRef();
    EXPECT_EQ(list->release(), 0u);
    EXPECT_EQ(got->release(), 1u);
    EXPECT_EQ(got->release(), 0u);
}

TEST(BundleList, IntegerBundleListAnswersItsOwnNames) {
    auto* list = makeObject<CIntDataBundleListImpl, IIntDataBundleList>("IIntDataBundleList");
    auto* ib = makeObject<CIntDataBundleImpl, IIntDataBundle>("IIntDataBundle");
    EXPECT_EQ(list->addInstance(ib), ALDRIX_OK);
    // The creation reference is gone and the remaining one belongs to the list, which now keeps
    // the bundle alive.
    EXPECT_EQ(ib->release(), 1u);
    void* p = nullptr;
    EXPECT_EQ(list->queryInterface("aldrix.IIntDataBundleList", &p), ALDRIX_OK);
    releaseQueried<IIntDataBundleList>("aldrix.IIntDataBundleList", p);
    // The list of integer-keyed bundles must not pass for the string-keyed list, whose entries
    // have a different interface.
    EXPECT_EQ(list->queryInterface("IDataBundleList", &p), ERR_NO_INTERFACE);
    EXPECT_EQ(list->release(), 0u);
}

class BundlesByIdentifier : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one user. They do not
    // release it.
    static void SetUpTestSuite() { s_user = zqtest::frameworkUser(); }
    static IAldrixUser* s_user;
};
IAldrixUser* BundlesByIdentifier::s_user = nullptr;

// Counts the entries of what a creation handed out and releases it.
template <class I>
size_t sizeAndRelease(void* p) {
    auto* obj = static_cast<I*>(p);
    // Starts at 99 so that a count call which leaves it untouched is not mistaken for an empty
    // object.
    size_t n = 99;
    // Lists and bundles count through different methods. The branch that does not apply is
    // discarded at compile time; with a plain if, both calls would have to compile for each
    // interface.
    if constexpr (std::is_base_of_v<IAldrixInterfaceList<IDataBundle>, I> ||
                  std::is_base_of_v<IAldrixInterfaceList<IIntDataBundle>, I>) {
        n = obj->getCount();
    } else {
        EXPECT_EQ(obj->getBundleValueCount(n), ALDRIX_OK);
    }
    // Reaching zero at once proves that the creation handed out exactly one reference.
    EXPECT_EQ(obj->release(), 0u);
    return n;
}

TEST_F(BundlesByIdentifier, EveryCreationGivesANewEmptyObject) {
    // Pairs each identifier with the instantiation for its interface, because the type is lost
    // once the object is a void pointer.
    struct Case {
        const char* id;
        size_t (*sizeAndRelease)(void*);
    } cases[] = {
        {"aldrix.IDataBundle", &sizeAndRelease<IDataBundle>},
        {"aldrix.IDataBundleV2", &sizeAndRelease<IDataBundleV2>},
        {"aldrix.IIntDataBundle", &sizeAndRelease<IIntDataBundle>},
        {"aldrix.IIntDataBundleV2", &sizeAndRelease<IIntDataBundleV2>},
        {"aldrix.ISwappableBundle", &sizeAndRelease<ISwappableBundle>},
        {"aldrix.IDataBundleList", &sizeAndRelease<IDataBundleList>},
        {"aldrix.IIntDataBundleList", &sizeAndRelease<IIntDataBundleList>},
    };
    for (const auto& c : cases) {
        void* first = nullptr;
        void* second = nullptr;
        ASSERT_EQ(s_user->createAldrixInterface(c.id, &first), ALDRIX_OK) << c.id;
        ASSERT_EQ(s_user->createAldrixInterface(c.id, &second), ALDRIX_OK) << c.id;
        // Both objects are alive at this moment, so different addresses mean different objects.
        // Releasing the first before creating the second could let the address be reused.
        EXPECT_NE(first, second) << c.id;
        EXPECT_EQ(c.sizeAndRelease(first), 0u) << c.id;
        EXPECT_EQ(c.sizeAndRelease(second), 0u) << c.id;
    }
    void* p = nullptr;
    // Key lists are obtained from a bundle and cannot be created by identifier.
    EXPECT_EQ(s_user->createAldrixInterface("aldrix.IBundleKeyList", &p), ERR_NO_INTERFACE);
}

TEST_F(BundlesByIdentifier, PackageListsTheBundleNamesWithVersionOne) {
    void* p = nullptr;
    ASSERT_EQ(s_user->createAldrixInterface("aldrix.IAldrixPackageManager", &p), ALDRIX_OK);
    auto* mgr = static_cast<IAldrixPackageManager*>(p);
    for (const char* id : {"aldrix.IDataBundle", "aldrix.IDataBundleV2", "aldrix.IIntDataBundle",
                           "aldrix.IIntDataBundleV2", "aldrix.ISwappableBundle",
                           "aldrix.IDataBundleList", "aldrix.IIntDataBundleList"}) {
        ErrorCode err = 0;
        // The version is the return value and the error comes back separately, so both are
        // checked: a version alone does not show that the lookup succeeded.
        EXPECT_EQ(mgr->getInterfaceVersion(s_user, id, &err), 1u) << id;
        EXPECT_EQ(err, ALDRIX_OK) << id;
    }
    mgr->release();
}

}  // namespace
}  // namespace test
}  // namespace Aldrix
