// The argument grammar of createProcess: how a text is checked and cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/procutil_internal.h"

namespace {

using Args = std::vector<std::string>;

struct Accepted {
    const char* text;
    Args args;
};

TEST(ProcArgs, CutsAcceptedTexts) {
    const Accepted cases[] = {
        {"", {}},
        {"   ", {}},
        {"   x", {"x"}},
        {"a b", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {"a b ", {"a", "b"}},
        {"a b  ", {"a", "b", ""}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"a \\\" b\"", {"a \" b"}},
        {"\"\"", {""}},
        {"\"x\"  y", {"x", "", "y"}},
        {"a\\ b", {"a b"}},
        {"\\a\\b\\f\\n\\r\\t\\v", {"\a\b\f\n\r\t\v"}},
        {"\\\"q\\\"", {"\"q\""}},
        // An escaped backslash is one character: the space or quote after it keeps its role.
        {"a\\\\ b", {"a\\", "b"}},
        {"\"dir\\\\\" x", {"dir\\", "x"}},
        {"-workMode=worker -pluginId=1,2", {"-workMode=worker", "-pluginId=1,2"}},
    };
    for (const auto& c : cases) {
        Args got{"stale"};
        EXPECT_EQ(sys::detail::splitProcessArgs(c.text, &got), 0u) << c.text;
        EXPECT_EQ(got, c.args) << c.text;
    }
    Args none{"stale"};
    EXPECT_EQ(sys::detail::splitProcessArgs(nullptr, &none), 0u);
    EXPECT_TRUE(none.empty());
}

TEST(ProcArgs, RefusesBrokenTexts) {
    const char* cases[] = {
        "a\"b\"",       // quote in the middle of a word
        "\"open",       // quote left open
        "\"a\"b",       // closing quote followed by another character
        "a\\",          // trailing backslash
        "a\\x",         // escape letter outside the list
        "a\\ \"b\"",    // quote after an escaped space
        "a \xff b",     // the reserved byte
        "\"a\\\\\\\"",  // the only closing quote is escaped
    };
    for (const char* text : cases) {
        Args got;
        EXPECT_EQ(sys::detail::splitProcessArgs(text, &got), Aldrix::ERR_INVALID_ARG) << text;
        EXPECT_TRUE(got.empty()) << text;
    }
}

}  // namespace
