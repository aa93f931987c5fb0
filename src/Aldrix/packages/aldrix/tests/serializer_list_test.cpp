// The integer bundle-list serializer: arrays of bundle documents in list order.
#include <gtest/gtest.h>

#include <string>

#include "SerializerTestUtil.h"
#include "packages/aldrix/bundle/CDataBundleListImpl.h"
#include "packages/aldrix/bundle/CIntDataBundleListSerializerImpl.h"

namespace Aldrix {
namespace {

using encoding::json::ISafeJsonValue;
using test::bytesOf;
using test::Owned;
using test::SafeJson;
using test::storedBytes;
using test::textOf;

class ListSerializer : public test::UserFixture {
protected:
    const IIntDataBundleListSerializer* ser = CIntDataBundleListSerializerImpl::instance();
    Owned<IIntDataBundleList> list{
        test::newBundle<CIntDataBundleListImpl, IIntDataBundleList>("IIntDataBundleList")};

    void addBundle(std::initializer_list<std::pair<long long, int32_t>> values) {
        Owned<IIntDataBundle> b(test::newIntBundle());
        for (const auto& v : values) {
            ASSERT_EQ(b->putBundleValue(v.first, VT_INT32, &v.second, 4, true), ALDRIX_OK);
        }
        ASSERT_EQ(list->addInstance(b.get()), ALDRIX_OK);
    }
};

TEST_F(ListSerializer, AnEmptyListIsAnEmptyArray) {
    size_t len = 0;
    EXPECT_EQ(ser->toJsonString(user(), list.get(), nullptr, &len, nullptr), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    char buf[16];
    len = sizeof(buf);
    ASSERT_EQ(ser->toJsonString(user(), list.get(), buf, &len, nullptr), ALDRIX_OK);
    EXPECT_STREQ(buf, "[]");
    EXPECT_EQ(len, 3u);

    Owned<IIntDataBundleList> back;
    ASSERT_EQ(ser->fromJsonString(user(), "[]", back.out()), ALDRIX_OK);
    EXPECT_EQ(back->getCount(), 0u);
}

TEST_F(ListSerializer, BundlesRoundTripInListOrder) {
    addBundle({{1, 10}, {-2, 20}});
    addBundle({{3, 30}});
    size_t len = 0;
    ASSERT_EQ(ser->toJsonString(user(), list.get(), nullptr, &len, nullptr), ERR_BUFFER_TOO_SMALL);
    std::string text(len, '\0');
    ASSERT_EQ(ser->toJsonString(user(), list.get(), &text[0], &len, nullptr), ALDRIX_OK);
    EXPECT_EQ(len, text.size());
    EXPECT_EQ(std::string(text.c_str()),
              "[{\"-2\":{\"type\":5,\"value\":20},\"1\":{\"type\":5,\"value\":10}},"
              "{\"3\":{\"type\":5,\"value\":30}}]");

    Owned<IIntDataBundleList> back;
    ASSERT_EQ(ser->fromJsonString(user(), text.c_str(), back.out()), ALDRIX_OK);
    ASSERT_EQ(back->getCount(), 2u);
    Owned<IIntDataBundle> first;
    Owned<IIntDataBundle> second;
    ASSERT_EQ(back->getInstanceByIndex(0, first.out()), ALDRIX_OK);
    ASSERT_EQ(back->getInstanceByIndex(1, second.out()), ALDRIX_OK);
    EXPECT_EQ(test::countOf(first.get()), 2u);
    EXPECT_EQ(storedBytes(first.get(), -2, VT_INT32), bytesOf<int32_t>(20));
    EXPECT_EQ(storedBytes(second.get(), 3, VT_INT32), bytesOf<int32_t>(30));
}

TEST_F(ListSerializer, RefusesWhatIsNotAnArrayOfBundleDocuments) {
    SafeJson object;
    test::parseInto("{\"1\":{\"type\":5,\"value\":1}}", object);
    IIntDataBundleList* out = nullptr;
    EXPECT_EQ(ser->fromJson(user(), object.get(), &out), ERR_JSON_SHAPE);
    Owned<IIntDataBundle> b(test::newIntBundle());
    EXPECT_EQ(ser->insertToJson(user(), b.get(), object.get(), nullptr), ERR_JSON_SHAPE);

    // The element's own code (0xE0010009 for the letter) is reported as a general failure.
    EXPECT_EQ(ser->fromJsonString(user(), "[{}, {\"1a\":{\"type\":5,\"value\":1}}]", &out),
              ERR_GENERAL);
    EXPECT_EQ(ser->fromJsonString(user(), "[{}, 5]", &out), ERR_GENERAL);
    EXPECT_EQ(ser->fromJsonString(user(), "not json", &out), ERR_GENERAL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ser->fromJson(nullptr, object.get(), &out), ERR_INVALID_ARG);
    size_t len = 4;
    EXPECT_EQ(ser->toJsonString(user(), list.get(), nullptr, nullptr, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(ser->toJsonString(nullptr, list.get(), nullptr, &len, nullptr), ERR_INVALID_ARG);
}

TEST_F(ListSerializer, ABundleThatCannotBeWrittenFailsTheWholeList) {
    Owned<IIntDataBundle> bad(test::newIntBundle());
    ASSERT_EQ(bad->putBundleValue(1, static_cast<VALUETYPE>(14), "x", 2, true), ALDRIX_OK);
    addBundle({{1, 1}});
    ASSERT_EQ(list->addInstance(bad.get()), ALDRIX_OK);
    ISafeJsonValue* out = nullptr;
    EXPECT_EQ(ser->toJson(user(), list.get(), &out, nullptr), ERR_GENERAL);
    EXPECT_EQ(out, nullptr);
    size_t len = 0;
    EXPECT_EQ(ser->toJsonString(user(), list.get(), nullptr, &len, nullptr), ERR_GENERAL);

    SafeJson array;
    test::parseInto("[]", array);
    EXPECT_EQ(ser->insertToJson(user(), bad.get(), array.get(), nullptr), ERR_GENERAL);
    EXPECT_EQ(textOf(array.get()), "[]");
}

TEST_F(ListSerializer, InsertAppendsOneDocument) {
    SafeJson array;
    test::parseInto("[1, {\"x\":true}]", array);
    Owned<IIntDataBundle> b(test::newIntBundle());
    const int32_t v = 4;
    ASSERT_EQ(b->putBundleValue(4, VT_INT32, &v, 4, true), ALDRIX_OK);
    ASSERT_EQ(ser->insertToJson(user(), b.get(), array.get(), nullptr), ALDRIX_OK);
    EXPECT_EQ(textOf(array.get()), "[1,{\"x\":true},{\"4\":{\"type\":5,\"value\":4}}]");
}

}  // namespace
}  // namespace Aldrix
