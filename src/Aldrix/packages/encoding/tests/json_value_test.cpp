// JSON values: the null value, borrowed sub-values, conversions, edits and text forms.
#include <gtest/gtest.h>

#include <cstring>

#include "JsonTestUtil.h"

namespace Aldrix {
namespace encoding {
namespace json {
namespace test {
namespace {

// A marker that the calls under test are not expected to write. An error slot that still holds it
// was left alone, which a start value of 0 could not show, since 0 is also what a successful call
// may store.
constexpr ErrorCode kUntouched = 0xABCD;

// The shared null object stands in wherever a lookup finds nothing, so chained calls need no
// pointer check in between. The test pins what callers may rely on: conversions give zero, lookups
// give the object itself, and calls it cannot serve return ERR_NOT_IMPL.
TEST(NullJsonValue, AnswersEveryCallHarmlessly) {
    ISafeJsonValue* n = NullSafeJsonValue::get();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n, NullSafeJsonValue::get());
    // Both calls report the same constant in every round, so code may count references on this
    // object like on any other value without the reported count moving.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n->addRef(), kSingletonRefCount);
        EXPECT_EQ(n->release(), kSingletonRefCount);
    }
    EXPECT_TRUE(n->isNull());
    EXPECT_FALSE(n->isObject() || n->isArray() || n->isString() || n->isNumeric() || n->isBool() ||
                 n->isInt() || n->isUInt64() || n->isIntegral());
    EXPECT_TRUE(n->empty());
    ErrorCode err = kUntouched;
    EXPECT_EQ(n->asCString(&err), nullptr);
    // The defaults 7 and true differ from the expected 0 and false on purpose: they show that the
    // null value ignores the caller's default, while a string that cannot convert gives it back.
    EXPECT_EQ(n->asInt(7, &err), 0);
    EXPECT_EQ(n->asDouble(7, &err), 0.0);
    EXPECT_FALSE(n->asBool(true, &err));
    EXPECT_EQ(n->asUInt64(7, &err), 0u);
    EXPECT_EQ(n->size(&err), 0u);
    EXPECT_EQ(n->type(&err), nullValue);
    EXPECT_FALSE(n->isMember("a", &err));
    EXPECT_EQ(n->getValueByName("a", &err), n);
    EXPECT_EQ(n->getValueByIndex(3, &err), n);
    EXPECT_EQ(n->getValueByNameNoInsert("a", &err)->getValueByIndexNoInsert(1, &err), n);
    // The address 0x1 is only compared, never dereferenced. It shows that the null value leaves
    // the out pointer unwritten, so after a false result from it a caller must not use that
    // pointer.
    ISafeJsonValue* removed = reinterpret_cast<ISafeJsonValue*>(0x1);
    EXPECT_FALSE(n->removeMember("a", &removed, &err));
    EXPECT_FALSE(n->removeIndex(0, &removed, &err));
    EXPECT_EQ(removed, reinterpret_cast<ISafeJsonValue*>(0x1));
    EXPECT_EQ(err, kUntouched);  // only isRefValue writes it

    EXPECT_FALSE(n->isRefValue(&err));
    EXPECT_EQ(err, ERR_NOT_IMPL);
    // The length starts at a marker as well: the refused text calls leave it alone, so it cannot
    // be used to size a buffer after ERR_NOT_IMPL.
    size_t len = 77;
    EXPECT_EQ(n->toString(nullptr, &len), ERR_NOT_IMPL);
    EXPECT_EQ(n->toStyledString(nullptr, &len), ERR_NOT_IMPL);
    EXPECT_EQ(len, 77u);
    ISafeJsonKeyNameArray* names = nullptr;
    EXPECT_EQ(n->getKeyNames(&names), ERR_NOT_IMPL);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(n->swap(*n), ERR_NOT_IMPL);
    EXPECT_EQ(n->swapPayload(*n), ERR_NOT_IMPL);
    EXPECT_EQ(n->asString(), "");

    // No release follows the successful query because the reported count of this object is fixed.
    // Names are matched exactly: the form starting with encoding is accepted, the one starting
    // with json is not.
    void* p = nullptr;
    EXPECT_EQ(n->queryInterface("encoding.json.ISafeJsonValue", &p), ALDRIX_OK);
    EXPECT_EQ(p, n);
    EXPECT_EQ(n->queryInterface("json.ISafeJsonValue", &p), ERR_NO_INTERFACE);
}

// These lookups answer with the shared null value for a missing name, an index past the end, a
// value of the wrong kind, and also for a member or element that exists but holds null. The result
// alone does not tell these cases apart.
TEST(JsonValue, LookupsWithoutInsertLeaveTheTreeAlone) {
    ISafeJsonValue* root = parse("{}");
    ErrorCode err = kUntouched;
    EXPECT_EQ(root->getValueByNameNoInsert("missing", &err), NullSafeJsonValue::get());
    EXPECT_EQ(err, kUntouched);
    EXPECT_EQ(textOf(root), "{}\n");
    root->release();

    root = parse("{\"o\":{},\"a\":[1,null],\"z\":null,\"s\":\"x\"}");
    ISafeJsonValue* o = root->getValueByNameNoInsert("o", &err);
    EXPECT_EQ(err, ALDRIX_OK);  // a root writes 0 when it hands out a sub-value
    ASSERT_TRUE(o->isObject());
    EXPECT_TRUE(o->isRefValue(nullptr));
    // The lookup of o wrote ALDRIX_OK, so the marker has to go back in before the miss below can
    // be shown to write nothing.
    err = kUntouched;
    EXPECT_TRUE(o->getValueByNameNoInsert("missing", &err)->isNull());
    EXPECT_EQ(err, kUntouched);
    // Sub-values are borrowed: the test releases only root, and neither o nor a may be used after
    // that.
    ISafeJsonValue* a = root->getValueByNameNoInsert("a", nullptr);
    EXPECT_EQ(a->getValueByIndexNoInsert(0, nullptr)->asInt(0, nullptr), 1);
    EXPECT_EQ(a->getValueByIndexNoInsert(1, nullptr), NullSafeJsonValue::get());
    EXPECT_EQ(a->getValueByIndexNoInsert(9, nullptr), NullSafeJsonValue::get());
    EXPECT_EQ(root->getValueByNameNoInsert("z", nullptr), NullSafeJsonValue::get());
    EXPECT_EQ(root->getValueByNameNoInsert("s", nullptr)->getValueByNameNoInsert("x", nullptr),
              NullSafeJsonValue::get());
    EXPECT_EQ(root->getValueByIndexNoInsert(0, nullptr), NullSafeJsonValue::get());
    // The text lists members by name, not in the order parsed: o, a, z, s comes out as a, o, s, z.
    // No trace of missing, x or index 9 appears, so the lookups added nothing.
    EXPECT_EQ(textOf(root), "{\"a\":[1,null],\"o\":{},\"s\":\"x\",\"z\":null}\n");
    root->release();
}

// Here a lookup is also an edit: a name or index that is not there gets created holding null, and
// the caller receives the slot to fill. Use the NoInsert forms for plain reading.
TEST(JsonValue, InsertingLookupsGrowTheTree) {
    ISafeJsonValue* root = parse("{}");
    ErrorCode err = kUntouched;
    ISafeJsonValue* a = root->getValueByName("a", &err);
    EXPECT_EQ(err, ALDRIX_OK);
    EXPECT_NE(a, NullSafeJsonValue::get());  // handed out although it holds null
    EXPECT_TRUE(a->isNull());
    EXPECT_EQ(textOf(root), "{\"a\":null}\n");

    // Through a sub-value: null becomes an object, then an array below it.
    ISafeJsonValue* inner = a->getValueByName("b", nullptr)->getValueByName("c", nullptr);
    EXPECT_NE(inner, NullSafeJsonValue::get());
    EXPECT_EQ(textOf(root), "{\"a\":{\"b\":{\"c\":null}}}\n");
    root->release();

    ISafeJsonValue* arr = parse("[]");
    // Index 2 of an empty array creates elements 0, 1 and 2, so the size becomes the index plus
    // one. Asked on a root, the null element still comes back as a value of its own and not as the
    // shared null value.
    ISafeJsonValue* third = arr->getValueByIndex(2, &err);
    EXPECT_NE(third, NullSafeJsonValue::get());
    EXPECT_EQ(arr->size(nullptr), 3u);
    ISafeJsonValue* nested = parse("{\"l\":[]}");
    ISafeJsonValue* l = nested->getValueByName("l", nullptr);
    err = kUntouched;
    // A sub-value extends the array too, but gives the null value for a null element.
    EXPECT_EQ(l->getValueByIndex(2, &err), NullSafeJsonValue::get());
    EXPECT_EQ(err, kUntouched);
    EXPECT_EQ(l->size(nullptr), 3u);
    EXPECT_EQ(textOf(nested), "{\"l\":[null,null,null]}\n");
    // Wrong kinds give the null value and change nothing.
    EXPECT_EQ(l->getValueByName("x", nullptr), NullSafeJsonValue::get());
    EXPECT_EQ(nested->getValueByIndex(0, nullptr), NullSafeJsonValue::get());
    EXPECT_EQ(textOf(nested), "{\"l\":[null,null,null]}\n");
    nested->release();
    arr->release();
}

// A member is set in three steps: fetch its slot with an inserting lookup, make a value with the
// factory, and swap the two. The caller keeps ownership of the made value and must release it
// afterwards, whatever content it then holds.
TEST(JsonValue, MembersAreSetBySwappingInAMadeValue) {
    ISafeJsonValue* root = parse("{\"keep\":true}");
    ISafeJsonValue* made = nullptr;
    ASSERT_EQ(factory()->createStringValue("v\xc3\xa9", &made), ALDRIX_OK);
    ISafeJsonValue* slot = root->getValueByName("name", nullptr);
    EXPECT_EQ(slot->swap(*made), ALDRIX_OK);
    EXPECT_TRUE(made->isNull());  // the made value now holds the slot's old content
    // A count of 0 shows that the swap exchanged contents only and that the tree kept no reference
    // to the made value.
    EXPECT_EQ(made->release(), 0u);
    EXPECT_EQ(textOf(root), "{\"keep\":true,\"name\":\"v\xc3\xa9\"}\n");

    ISafeJsonValue* num = nullptr;
    ASSERT_EQ(factory()->createIntValue(5, &num), ALDRIX_OK);
    // The number 5 moves into keep and the old true moves into num, which is why num is a bool on
    // the next line.
    EXPECT_EQ(root->getValueByName("keep", nullptr)->swapPayload(*num), ALDRIX_OK);
    EXPECT_TRUE(num->isBool());
    // A swap with the shared null value is refused and changes nothing: the lookup after it still
    // finds 5 under keep.
    EXPECT_EQ(root->swap(*NullSafeJsonValue::get()), ERR_NOT_IMPL);
    EXPECT_EQ(root->getValueByNameNoInsert("keep", nullptr)->asInt(0, nullptr), 5);
    num->release();
    root->release();
}

// A refused conversion returns the caller's default and stores ERR_JSON_SHAPE. One that works does
// not write the error slot at all, so callers must preset it before they can tell the outcomes
// apart.
TEST(JsonValue, ConversionsGiveTheDefaultOnlyWhereJsonCppRefuses) {
    // The numbers sit at range limits: 1e10 is too large for a 32-bit int but fits int64_t, and
    // 18446744073709551615 is the largest uint64_t, above what int64_t can hold.
    ISafeJsonValue* root = parse(
        "{\"s\":\"text\",\"n\":null,\"i\":-1,\"big\":1e10,\"r\":2.75,\"t\":true,"
        "\"u\":18446744073709551615,\"a\":[]}");
    auto m = [&](const char* name) { return root->getValueByNameNoInsert(name, nullptr); };
    // Fetched with the inserting lookup because the NoInsert form in m would give the shared null
    // value for a member holding null. This way the table covers both a real null member and a
    // missing one.
    ISafeJsonValue* nullMember = root->getValueByName("n", nullptr);
    // Results of different types share one table by being widened to int64_t: a bool becomes 0 or
    // 1, and the floating-point results are cast.
    struct Case {
        const char* what;
        int64_t got;
        int64_t expected;
        bool refused;
    };
    // One slot per row, in the order of the table. A new row needs its own slot here and the next
    // index there.
    ErrorCode e[12];
    for (auto& x : e) {
        x = kUntouched;
    }
    // The conversions run while this array is being initialized, so the slots must be preset
    // before this point and the loop below only compares. Examples: 2.75 as int is cut to 2, while
    // -1 as unsigned is out of range and gives the default 7.
    Case cases[] = {
        {"asInt on a string", m("s")->asInt(7, &e[0]), 7, true},
        {"asInt on a null member", nullMember->asInt(7, &e[1]), 0, false},
        {"asInt of a real truncates", m("r")->asInt(7, &e[2]), 2, false},
        {"asInt out of range", m("big")->asInt(7, &e[3]), 7, true},
        {"asInt64 of 1e10", m("big")->asInt64(7, &e[4]), 10000000000LL, false},
        {"asUInt of -1", m("i")->asUInt(7, &e[5]), 7, true},
        {"asInt64 above its range", m("u")->asInt64(7, &e[6]), 7, true},
        {"asBool on a string", m("s")->asBool(true, &e[7]), 1, true},
        {"asBool of a real", m("r")->asBool(false, &e[8]), 1, false},
        {"asDouble of true", static_cast<int64_t>(m("t")->asDouble(7, &e[9])), 1, false},
        {"asFloat on an array", static_cast<int64_t>(m("a")->asFloat(7, &e[10])), 7, true},
        {"asInt on a missing member", m("missing")->asInt(7, &e[11]), 0, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].expected) << cases[i].what;
        EXPECT_EQ(e[i], cases[i].refused ? ERR_JSON_SHAPE : kUntouched) << cases[i].what;
    }
    EXPECT_EQ(m("u")->asUInt64(0, nullptr), UINT64_MAX);
    ErrorCode err = kUntouched;
    EXPECT_STREQ(m("s")->asCString(&err), "text");
    EXPECT_EQ(err, kUntouched);
    // On a number asCString returns a null pointer and reports the wrong shape, while asString
    // returns an empty string and has no error slot to report through.
    EXPECT_EQ(m("i")->asCString(&err), nullptr);
    EXPECT_EQ(err, ERR_JSON_SHAPE);
    EXPECT_EQ(m("i")->asString(), "");
    EXPECT_EQ(m("s")->asString(), "text");
    EXPECT_TRUE(m("i")->isInt() && m("u")->isUInt64() && !m("u")->isInt64());
    EXPECT_EQ(m("r")->type(nullptr), realValue);
    root->release();
}

// Edits on a kind they do not fit are ignored without an error, while on null a resize creates an
// array. Callers who need to know must check the kind themselves.
TEST(JsonValue, MembershipSizeAndShapeEdits) {
    ISafeJsonValue* root = parse("{\"a\":[1,2,3],\"s\":\"x\"}");
    ErrorCode err = kUntouched;
    EXPECT_TRUE(root->isMember("a", &err));
    EXPECT_FALSE(root->isMember("b", &err));
    // Neither the hit nor the miss wrote the slot: a name that is not a member is an answer, not
    // an error. A null name is an error.
    EXPECT_EQ(err, kUntouched);
    EXPECT_FALSE(root->isMember(nullptr, &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);
    ISafeJsonValue* s = root->getValueByName("s", nullptr);
    EXPECT_FALSE(s->isMember("x", nullptr));  // not an object: false, no exception
    EXPECT_EQ(s->size(nullptr), 0u);
    s->clear();
    s->resize(4);
    EXPECT_EQ(s->asString(), "x");  // other kinds stay as they are

    ISafeJsonValue* a = root->getValueByName("a", nullptr);
    EXPECT_TRUE(a->isValidIndex(2));
    EXPECT_FALSE(a->isValidIndex(3));
    a->resize(5);
    EXPECT_EQ(textOf(a), "[1,2,3,null,null]\n");
    // Shrinking drops elements from the end: of [1,2,3,null,null] only the first is left. Growing
    // before it had filled the new places with null.
    a->resize(1);
    EXPECT_EQ(textOf(a), "[1]\n");
    // Clearing removes the elements but keeps the kind, so the value stays an array instead of
    // turning into null.
    a->clear();
    EXPECT_TRUE(a->empty());
    EXPECT_TRUE(a->isArray());
    ISafeJsonValue* n = root->getValueByName("n", nullptr);
    n->resize(2);
    EXPECT_EQ(textOf(n), "[null,null]\n");
    root->clear();
    EXPECT_EQ(textOf(root), "{}\n");
    root->release();
}

// Append returns the value it was called on, both after success and after a refused null value, so
// the result says nothing about the outcome. A root reports success in the error slot, a sub-value
// leaves the slot alone.
TEST(JsonValue, AppendCopiesDeeplyAndRefusesTheNullValue) {
    ISafeJsonValue* arr = parse("[1]");
    ISafeJsonValue* item = parse("{\"k\":[true]}");
    ErrorCode err = kUntouched;
    EXPECT_EQ(arr->append(*item, &err), arr);
    EXPECT_EQ(err, ALDRIX_OK);
    item->getValueByName("k", nullptr)->clear();  // the copy is independent
    EXPECT_EQ(textOf(arr), "[1,{\"k\":[true]}]\n");

    err = kUntouched;
    EXPECT_EQ(arr->append(*NullSafeJsonValue::get(), &err), arr);
    EXPECT_EQ(err, ERR_NOT_IMPL);
    EXPECT_EQ(arr->size(nullptr), 2u);

    // The array had two elements; the third is a copy of those two as they were before the call.
    // Without copying first, the array would have to contain itself.
    arr->append(*arr, nullptr);  // itself, copied before it grows
    EXPECT_EQ(textOf(arr), "[1,{\"k\":[true]},[1,{\"k\":[true]}]]\n");

    err = kUntouched;
    EXPECT_EQ(item->append(*arr, &err), item);  // a root object refuses
    EXPECT_EQ(err, ERR_GENERAL);
    ISafeJsonValue* sub = item->getValueByName("k", nullptr);
    err = kUntouched;
    // The array under k was cleared above, so arr becomes its single element and the size is 1.
    sub->append(*arr, &err);
    EXPECT_EQ(err, kUntouched);  // a sub-value does not write on success
    EXPECT_EQ(sub->size(nullptr), 1u);
    ISafeJsonValue* fresh = item->getValueByName("fresh", nullptr);
    // The whole of k is copied in as one element, so fresh has one more pair of brackets than k in
    // the text below.
    fresh->append(*item->getValueByNameNoInsert("k", nullptr), nullptr);  // null becomes array
    EXPECT_EQ(textOf(item),
              "{\"fresh\":[[[1,{\"k\":[true]},[1,{\"k\":[true]}]]]],\"k\":[[1,{"
              "\"k\":[true]},[1,{\"k\":[true]}]]]}\n");
    item->release();
    arr->release();
}

// The return value and the out pointer have to be read together: true does not mean that something
// was removed, and false does not mean that the pointer was left alone.
TEST(JsonValue, RemovalHandsOutContentThatLivesWithTheValue) {
    ISafeJsonValue* obj = parse("{}");
    ISafeJsonValue* removed = nullptr;
    // Removing an absent name from an object counts as success and stores the shared null value.
    EXPECT_TRUE(obj->removeMember("missing", &removed, nullptr));
    EXPECT_EQ(removed, NullSafeJsonValue::get());
    obj->release();

    ISafeJsonValue* arr = parse("[\"only\"]");
    removed = reinterpret_cast<ISafeJsonValue*>(0x1);
    // A bad index is refused without writing the pointer, whereas the wrong kind of container two
    // lines below is refused but still stores the shared null value.
    EXPECT_FALSE(arr->removeIndex(5, &removed, nullptr));
    EXPECT_EQ(removed, reinterpret_cast<ISafeJsonValue*>(0x1));
    EXPECT_FALSE(arr->removeMember("x", &removed, nullptr));  // not an object
    EXPECT_EQ(removed, NullSafeJsonValue::get());
    arr->release();

    ISafeJsonValue* root = parse("{\"a\":{\"deep\":[1,2]},\"n\":null,\"l\":[10,null,30]}");
    ErrorCode err = kUntouched;
    ASSERT_TRUE(root->removeMember("a", &removed, &err));
    EXPECT_EQ(err, ALDRIX_OK);
    EXPECT_TRUE(removed->isRefValue(nullptr));
    EXPECT_TRUE(root->removeMember("n", &removed, nullptr));
    EXPECT_EQ(removed, NullSafeJsonValue::get());
    ISafeJsonValue* l = root->getValueByName("l", nullptr);
    ISafeJsonValue* ten = nullptr;
    // Later elements move down after each removal, so index 0 is used twice: it gives 10 first,
    // then the null, and leaves [30].
    ASSERT_TRUE(l->removeIndex(0, &ten, nullptr));
    EXPECT_TRUE(l->removeIndex(0, &removed, nullptr));
    EXPECT_EQ(removed, NullSafeJsonValue::get());
    EXPECT_EQ(textOf(l), "[30]\n");
    // Both out pointers may be null when the caller wants neither the content nor the error. This
    // removes the very array that ten was taken from.
    root->removeMember("l", nullptr, nullptr);
    EXPECT_EQ(textOf(root), "{}\n");
    // Removed content outlives the removal as long as the value it came from.
    ASSERT_TRUE(root->removeMember("nothing", &removed, nullptr));
    EXPECT_EQ(ten->asInt(0, nullptr), 10);
    root->release();
}

// Pointers to sub-values may be kept across later edits of the same tree. The one to element 0 is
// taken before 2000 appends and 2000 new members, and must still refer to that element afterwards.
TEST(JsonValue, SubValuesStayValidWhileTheTreeGrows) {
    ISafeJsonValue* root = parse("{\"list\":[0]}");
    ISafeJsonValue* first = root->getValueByName("list", nullptr)->getValueByIndex(0, nullptr);
    ISafeJsonValue* list = root->getValueByName("list", nullptr);
    ISafeJsonValue* one = nullptr;
    ASSERT_EQ(factory()->createIntValue(1, &one), ALDRIX_OK);
    for (int i = 0; i < 2000; ++i) {
        // Append copies its argument, so the same made value serves for every round and stays
        // owned by the test.
        list->append(*one, nullptr);
        root->getValueByName(("m" + std::to_string(i)).c_str(), nullptr);
    }
    ISafeJsonValue* seven = nullptr;
    ASSERT_EQ(factory()->createIntValue(7, &seven), ALDRIX_OK);
    // Writing through the early pointer and reading through a new lookup proves that both reach
    // the same element, not just that the pointer can still be called.
    EXPECT_EQ(first->swap(*seven), ALDRIX_OK);
    EXPECT_EQ(list->getValueByIndexNoInsert(0, nullptr)->asInt(0, nullptr), 7);
    EXPECT_EQ(list->size(nullptr), 2001u);
    seven->release();
    one->release();
    root->release();  // releases the 4000 sub-values it handed out
}

TEST(JsonValue, KeyNamesSkipTheEmptyNameAndRefuseOtherKinds) {
    ISafeJsonValue* root = parse("{\"b\":1,\"\":2,\"a\":{\"x\":1},\"l\":[]}");
    ISafeJsonKeyNameArray* names = nullptr;
    // The name array is an object of its own that the caller must release, unlike the borrowed
    // sub-values.
    ASSERT_EQ(root->getKeyNames(&names), ALDRIX_OK);
    // The object has four members, but the one with the empty name is left out: a, b and l remain,
    // sorted by name.
    ASSERT_EQ(names->size(), 3u);
    char buf[8];
    size_t len = 0;
    // A length of 0 asks for the size. The answer 2 counts the letter and its closing NUL, and len
    // then serves as the capacity for the call below.
    EXPECT_EQ(names->getKey(0, nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(names->getKey(0, buf, &len), ALDRIX_OK);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(names->getKey(3, buf, &len), ERR_INVALID_ARG);
    EXPECT_EQ(names->getKey(0, buf, nullptr), ERR_INVALID_ARG);
    void* p = nullptr;
    EXPECT_EQ(names->queryInterface("encoding.json.ISafeJsonKeyNameArray", &p), ALDRIX_OK);
    // A successful query adds a reference. Without this release the count checked on the next line
    // would not reach 0.
    static_cast<IAldrixUnknown*>(p)->release();
    EXPECT_EQ(names->release(), 0u);

    EXPECT_EQ(root->getMemberNames(nullptr), (std::vector<std::string>{"a", "b", "l"}));
    // Starting from a non-null marker shows that a refused call resets the pointer to null.
    names = reinterpret_cast<ISafeJsonKeyNameArray*>(0x1);
    EXPECT_EQ(root->getValueByName("l", nullptr)->getKeyNames(&names), ERR_GENERAL);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(root->getKeyNames(nullptr), ERR_INVALID_ARG);
    ErrorCode err = 0;
    EXPECT_TRUE(NullSafeJsonValue::get()->getMemberNames(&err).empty());
    EXPECT_EQ(err, ERR_NOT_IMPL);
    ISafeJsonValue* nul = nullptr;
    ASSERT_EQ(factory()->createNullValue(&nul), ALDRIX_OK);
    EXPECT_TRUE(nul->getMemberNames(nullptr).empty());
    nul->release();
    root->release();
}

// The length is the capacity on the way in and the needed size, including the NUL, on the way out.
// A refusal therefore tells the caller how large the next buffer must be.
TEST(JsonValue, TextFormsFollowTheBufferProtocol) {
    ISafeJsonValue* root = parse("{\"b\":1,\"a\":[2,\"\xe4\xb8\xad\"]}");
    const std::string compact = "{\"a\":[2,\"\xe4\xb8\xad\"],\"b\":1}\n";
    size_t len = 0;
    char small[4] = "xyz";
    EXPECT_EQ(root->toString(small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, compact.size() + 1);
    // One less than needed, to test the exact limit. The length claims more than small really has,
    // which works only because the call refuses before it writes; the unchanged xyz confirms that.
    len = compact.size();  // no room for the NUL
    EXPECT_EQ(root->toString(small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "xyz");
    // The refused call has set len to the full size again, so this buffer fits exactly.
    std::vector<char> buf(len);
    EXPECT_EQ(root->toString(buf.data(), &len), ALDRIX_OK);
    EXPECT_EQ(std::string(buf.data()), compact);
    EXPECT_EQ(root->toString(buf.data(), nullptr), ERR_INVALID_ARG);

    const std::string styled = "{\n   \"a\" : [ 2, \"\xe4\xb8\xad\" ],\n   \"b\" : 1\n}\n";
    len = 0;
    EXPECT_EQ(root->toStyledString(nullptr, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, styled.size() + 1);
    buf.resize(len);
    EXPECT_EQ(root->toStyledString(buf.data(), &len), ALDRIX_OK);
    EXPECT_EQ(std::string(buf.data()), styled);
    // A sub-value writes its own node.
    EXPECT_EQ(textOf(root->getValueByName("a", nullptr)), "[2,\"\xe4\xb8\xad\"]\n");
    root->release();
}

// The text written into a buffer sized by an earlier length is the document as it is when
// the text is asked for: changed in between, it comes out whole or as too small, never cut.
TEST(JsonValue, TheTextIsOfTheDocumentWhenItIsAskedFor) {
    // Each case swaps in a replacement for the word same after the length was taken: a longer one,
    // a shorter one and an equal one.
    struct Case {
        const char* replacement;
        ErrorCode expected;
    };
    for (const Case c : {Case{"a far longer text than before", ERR_BUFFER_TOO_SMALL},
                         Case{"s", ALDRIX_OK}, Case{"same", ALDRIX_OK}}) {
        ISafeJsonValue* root = parse("{\"k\":\"same\"}");
        size_t len = 0;
        // Gives 14 here: 12 characters of JSON, a newline and the NUL.
        ASSERT_EQ(root->toString(nullptr, &len), ERR_BUFFER_TOO_SMALL);
        ISafeJsonValue* made = nullptr;
        ASSERT_EQ(factory()->createStringValue(c.replacement, &made), ALDRIX_OK);
        ASSERT_EQ(root->getValueByName("k", nullptr)->swap(*made), ALDRIX_OK);
        made->release();
        const std::string now = std::string("{\"k\":\"") + c.replacement + "\"}\n";
        // The buffer gets 8 bytes more than the announced length and is filled with a visible
        // character, so that reading it as a string compares real output only.
        std::vector<char> buf(len + 8, '#');
        EXPECT_EQ(root->toString(buf.data(), &len), c.expected) << c.replacement;
        // The length is rewritten on success as well: with the replacement s it goes from 14 down
        // to 11.
        EXPECT_EQ(len, now.size() + 1);
        if (c.expected == ALDRIX_OK) {
            EXPECT_EQ(std::string(buf.data()), now);
        }
        // A second call with the length just reported must succeed in each case, including the one
        // that was refused before.
        buf.assign(len, '#');
        ASSERT_EQ(root->toString(buf.data(), &len), ALDRIX_OK);
        EXPECT_EQ(std::string(buf.data()), now);
        root->release();
    }
}

TEST(JsonValue, AnswersItsValueNamesOnly) {
    ISafeJsonValue* root = parse("[1]");
    ISafeJsonValue* sub = root->getValueByIndex(0, nullptr);
    for (ISafeJsonValue* v : {root, sub}) {
        for (const char* name : {"ISafeJsonValue", "encoding.json.ISafeJsonValue", "IAldrixUnknown",
                                 "aldrix.IAldrixUnknown"}) {
            void* p = nullptr;
            ASSERT_EQ(v->queryInterface(name, &p), ALDRIX_OK) << name;
            // The query raised the count to 2 and this release brings it back to 1, on a root and
            // on a sub-value alike. A query whose result is not released would leave the count too
            // high.
            EXPECT_EQ(static_cast<IAldrixUnknown*>(p)->release(), 1u);
        }
        void* p = nullptr;
        EXPECT_EQ(v->queryInterface("json.ISafeJsonValue", &p), ERR_NO_INTERFACE);
        EXPECT_EQ(v->queryInterface("ISafeJsonReader", &p), ERR_NO_INTERFACE);
    }
    EXPECT_FALSE(root->isRefValue(nullptr));
    root->release();
}

}  // namespace
}  // namespace test
}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
