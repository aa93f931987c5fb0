// JSON text: escaping as stored, and the compact and indented layouts against JsonCpp's own
// writers on text both write alike.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "system/jsontext.h"

namespace Aldrix {
namespace encoding {
namespace json {
namespace {

// Checks how JSON values are turned into text, in a compact layout with switches and in an
// indented one. Two small helpers collect the output of the functions under test into a string.
// Fixed cases pin down escaping and layout, with a parse back to the same value, and a seeded
// generator builds nested documents whose text must equal what JsonCpp's FastWriter and
// StyledWriter produce. The random strings stay within printable ASCII, on which both sides agree.
std::string compact(const Json::Value& v, sys::json::CompactTextOptions o = {}) {
    std::string out;
    sys::json::appendCompactText(v, o, out);
    return out;
}

std::string styled(const Json::Value& v) {
    std::string out;
    sys::json::appendStyledText(v, out);
    return out;
}

TEST(JsonText, StringsAreEscapedAsStoredWithRawUtf8) {
    struct Case {
        // A std::string rather than a C string, because one row has a NUL inside and is built with
        // its length of 3.
        std::string raw;
        const char* quoted;
    } cases[] = {
        {"plain / text", "\"plain / text\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"\x01\x1f\x0b", "\"\\u0001\\u001F\\u000B\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
        // Not UTF-8: kept byte for byte rather than replaced or dropped.
        {"\xff\xfe x \xc3", "\"\xff\xfe x \xc3\""},
    };
    for (const auto& c : cases) {
        std::string out;
        sys::json::appendQuotedText(c.raw.data(), c.raw.size(), out);
        EXPECT_EQ(out, c.quoted);
        // Member names get the same treatment, and the reader gives the bytes back.
        Json::Value obj(Json::objectValue);
        obj[c.raw] = c.raw;
        std::string text = compact(obj);
        EXPECT_EQ(text, "{" + out + ":" + out + "}\n");
        Json::Value back;
        ASSERT_EQ(sys::json::parseJsonText(text.data(), text.data() + text.size(), back),
                  ALDRIX_OK);
        EXPECT_EQ(back, obj);
    }
}

TEST(JsonText, CompactLayoutAndItsSwitches) {
    Json::Value v(Json::objectValue);
    v["b"] = 1;
    v["a"] = Json::Value(Json::arrayValue);
    v["a"].append(Json::Value());
    v["a"].append(2.5);
    v["a"].append(Json::Value());
    v["n"] = Json::Value();
    EXPECT_EQ(compact(v), "{\"a\":[null,2.5,null],\"b\":1,\"n\":null}\n");
    // Dropping nulls leaves the place empty in arrays and objects alike: the array keeps both
    // commas, and member n keeps its name with nothing after the colon.
    sys::json::CompactTextOptions all;
    all.yamlCompatible = all.dropNull = all.omitEndingLineFeed = true;
    EXPECT_EQ(compact(v, all), "{\"a\": [,2.5,],\"b\": 1,\"n\": }");
    EXPECT_EQ(compact(Json::Value()), "null\n");
    EXPECT_EQ(styled(Json::Value("x")), "\"x\"\n");
}

// Random documents whose text JsonCpp writes the same way (printable ASCII only).
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : m_rng(seed) {}

    // Kinds 0 to 5 are scalars, 6 and 7 arrays, the rest objects. At depth 0 only scalars are
    // picked, which ends the recursion.
    Json::Value make(int depth) {
        int kind = pick(depth > 0 ? 10 : 6);
        switch (kind) {
            case 0:
                return Json::Value();
            case 1:
                return Json::Value(static_cast<Json::Int64>(static_cast<Json::Int64>(m_rng()) -
                                                            (Json::Int64(1) << 31)));
            case 2:
                // The shift drops the top bit of the 32-bit number and gives multiples of 2^33, so
                // a nonzero result is too big for 32 bits.
                return Json::Value(static_cast<Json::UInt64>(m_rng()) << 33);
            case 3:
                return Json::Value(static_cast<double>(m_rng()) / 7.0 - 1e6);
            case 4:
                return Json::Value(pick(2) == 0);
            case 5:
                return Json::Value(text(pick(4) == 0 ? 40 : 8));
            case 6:
            case 7: {
                Json::Value arr(Json::arrayValue);
                // About one array in four gets 20 to 31 elements, the others at most 5, so both
                // short and overlong lines occur.
                int n = pick(4) == 0 ? 20 + pick(12) : pick(6);
                for (int i = 0; i < n; ++i) {
                    // Around one element in three is a full subtree; the rest are scalars or empty
                    // containers, which JsonCpp can still put on one line.
                    arr.append(pick(3) == 0 ? make(depth - 1) : scalarOrEmpty());
                }
                return arr;
            }
            default: {
                Json::Value obj(Json::objectValue);
                int n = pick(5);
                for (int i = 0; i < n; ++i) {
                    // A repeated name replaces the earlier member, so the object may end up with
                    // fewer than n.
                    obj[text(pick(6) + 1)] = make(depth - 1);
                }
                return obj;
            }
        }
    }

private:
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
    std::string text(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            // pick gives 0 to 94, so the characters run from 0x20 to 0x7e and leave out the
            // control character 0x7f.
            s += static_cast<char>(0x20 + pick(0x5f));
        }
        return s;
    }
    Json::Value scalarOrEmpty() {
        switch (pick(4)) {
            case 0:
                return Json::Value(Json::arrayValue);
            case 1:
                return Json::Value(Json::objectValue);
            case 2:
                return Json::Value(pick(1000));
            default:
                return Json::Value(text(pick(12)));
        }
    }
    std::mt19937 m_rng;
};

TEST(JsonText, LayoutsMatchJsonCppWhereTheEscapingAgrees) {
    // The generator's signed integers stay within 32 bits, so the 64-bit limits are compared here.
    Json::Value extremes(Json::arrayValue);
    extremes.append(Json::Value(std::numeric_limits<Json::Int64>::min()));
    extremes.append(Json::Value(std::numeric_limits<Json::Int64>::max()));
    extremes.append(Json::Value(std::numeric_limits<Json::UInt64>::max()));
    extremes.append(Json::Value(Json::Int64(0)));
    extremes.append(Json::Value(Json::UInt64(0)));
    extremes.append(Json::Value(-1));
    ASSERT_EQ(compact(extremes), Json::FastWriter().write(extremes));
    TreeMaker maker(20240611);
    for (int i = 0; i < 400; ++i) {
        Json::Value doc = maker.make(5);
        Json::StyledWriter styledWriter;
        ASSERT_EQ(styled(doc), styledWriter.write(doc)) << i;
        // The three bits stand for the three switches, so the loop covers all eight combinations;
        // 5, for example, is YAML spacing without the ending line feed.
        for (int flags = 0; flags < 8; ++flags) {
            Json::FastWriter fast;
            sys::json::CompactTextOptions o;
            if (flags & 1) {
                fast.enableYAMLCompatibility();
                o.yamlCompatible = true;
            }
            if (flags & 2) {
                fast.dropNullPlaceholders();
                o.dropNull = true;
            }
            if (flags & 4) {
                fast.omitEndingLineFeed();
                o.omitEndingLineFeed = true;
            }
            ASSERT_EQ(compact(doc, o), fast.write(doc)) << i << " flags " << flags;
        }
    }
}

TEST(JsonText, StyledArraysBreakAtTheRightMargin) {
    Json::Value shortArr(Json::arrayValue);
    for (int i = 0; i < 23; ++i) {  // "[ " + 23 digits + 22 ", " + " ]" = 71 columns
        shortArr.append(i % 10);
    }
    Json::Value wrapped = shortArr;  // 74 columns: too wide
    wrapped.append(0);
    Json::Value wide(Json::arrayValue);
    wide.append(std::string(66, 'w'));  // "[ " + 68 + " ]" reaches the margin
    Json::StyledWriter w;
    for (const Json::Value* v : {&shortArr, &wrapped, &wide}) {
        EXPECT_EQ(styled(*v), w.write(*v));
    }
    // The only line feed is the ending one, so 23 digits stay on a single line; with the 24th, at
    // 74 columns, each element gets its own line, indented by three spaces.
    EXPECT_EQ(styled(shortArr).find('\n'), styled(shortArr).size() - 1);
    EXPECT_EQ(styled(wrapped).substr(0, 8), "[\n   0,\n");
}

}  // namespace
}  // namespace json
}  // namespace encoding
}  // namespace Aldrix
