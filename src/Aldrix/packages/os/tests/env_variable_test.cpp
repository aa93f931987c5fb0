// Expansion of a leading token and custom variables, "%basedir%" as the start-up defines it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "OsTestSupport.h"
#include "packages/os/CEnvVariableImpl.h"

namespace Aldrix {
namespace os {
namespace {

using test::exeDir;
using test::testUser;

struct Parsed {
    ErrorCode rc;
    std::string text;
    bool expanded;
};

// `expanded` starts as `preset`, so an untouched flag shows.
Parsed parse(const char* text, bool preset) {
    // Zeroed, so that a call which writes nothing yields an empty text instead of reading unset
    // bytes.
    char buf[512] = {0};
    size_t size = sizeof(buf);
    bool expanded = preset;
    ErrorCode rc = CEnvVariableImpl::instance()->parseVariableStringA(text, buf, &size, expanded);
    return Parsed{rc, buf, expanded};
}

TEST(EnvVariable, BaseDirIsTheExecutablesDirectoryWithItsSlash) {
    // Called for its effect: it starts the framework, which defines "%basedir%". Without it the
    // test would depend on another test having run first.
    testUser();
    Parsed p = parse("%basedir%log/", false);
    ASSERT_EQ(p.rc, ALDRIX_OK);
    EXPECT_EQ(p.text, exeDir() + "log/");
    EXPECT_TRUE(p.expanded);

    // Defined once by the start-up: a second definition keeps it.
    EXPECT_EQ(CEnvVariableImpl::instance()->addCustomVariableA(testUser(), "%basedir%", "/x/"),
              ERR_ALREADY_DEFINED);
    // Still the start-up's value, not the refused "/x/".
    EXPECT_EQ(parse("%basedir%", false).text, exeDir());
}

TEST(EnvVariable, OnlyALeadingTokenExpandsAndOnlyOnce) {
    CEnvVariableImpl* env = CEnvVariableImpl::instance();
    // The value itself begins with a defined token, so a second round of expansion would show:
    // "%zq_outer%b" would give "/inner/b" instead of "%zq_inner%/b".
    ASSERT_EQ(env->addCustomVariableA(nullptr, "%zq_outer%", "%zq_inner%/"), ALDRIX_OK);
    ASSERT_EQ(env->addCustomVariableA(nullptr, "%zq_inner%", "/inner"), ALDRIX_OK);
    ASSERT_EQ(::setenv("ZQ_OS_TEST_ENV", "/from/env/", 1), 0);
    // The same name gets different values in the environment and among the custom variables, so
    // the result tells which was looked up first. The environment name carries no percent signs.
    ASSERT_EQ(::setenv("zq_shadowed", "/env/", 1), 0);
    ASSERT_EQ(env->addCustomVariableA(nullptr, "%zq_shadowed%", "/custom/"), ALDRIX_OK);

    // `expandedWritten` tells whether the call sets the flag at all; `expanded` matters only when
    // it does. A closed leading token that is unknown writes false, while a text without such a
    // token leaves the flag alone.
    struct Case {
        const char* text;
        const char* expected;
        bool expandedWritten;
        bool expanded;
    };
    const Case cases[] = {
        {"%zq_inner%/a", "/inner/a", true, true},
        {"%zq_outer%b", "%zq_inner%/b", true, true},       // a value is not expanded again
        {"%ZQ_OS_TEST_ENV%x", "/from/env/x", true, true},  // the environment
        {"%zq_shadowed%x", "/custom/x", true, true},       // custom variables come first
        {"%zq_not_set_anywhere%/r", "%zq_not_set_anywhere%/r", true, false},
        {"log/", "log/", false, false},
        {"%%x", "%%x", false, false},
        {"%no_closing", "%no_closing", false, false},
        {"a/%zq_inner%", "a/%zq_inner%", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both presets are needed: starting from false alone, a flag written as false looks the
        // same as one left untouched.
        for (bool preset : {false, true}) {
            Parsed p = parse(c.text, preset);
            EXPECT_EQ(p.rc, ALDRIX_OK);
            EXPECT_EQ(p.text, c.expected);
            EXPECT_EQ(p.expanded, c.expandedWritten ? c.expanded : preset);
        }
    }
    ::unsetenv("ZQ_OS_TEST_ENV");
    ::unsetenv("zq_shadowed");
}

TEST(EnvVariable, BufferProtocolAndArguments) {
    testUser();
    CEnvVariableImpl* env = CEnvVariableImpl::instance();
    bool expanded = false;
    size_t size = 0;
    // A null buffer with size 0 asks for the needed size, which the next successful call then uses
    // unchanged.
    EXPECT_EQ(env->parseVariableStringA("%basedir%a", nullptr, &size, expanded),
              ERR_BUFFER_TOO_SMALL);
    const std::string full = exeDir() + "a";
    EXPECT_EQ(size, full.size() + 1);
    std::vector<char> exact(size, 'z');
    EXPECT_EQ(env->parseVariableStringA("%basedir%a", exact.data(), &size, expanded), ALDRIX_OK);
    EXPECT_EQ(std::string(exact.data()), full);
    // Room for the text but not for its terminator. The buffer is filled again because the
    // successful call above wrote to it, and the first byte must stay 'z'.
    size = full.size();
    exact.assign(exact.size(), 'z');
    EXPECT_EQ(env->parseVariableStringA("%basedir%a", exact.data(), &size, expanded),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(exact[0], 'z');

    char buf[16];
    // Buffer and size are valid here, so the refusals of the null and empty texts can only come
    // from the text itself.
    size = sizeof(buf);
    EXPECT_EQ(env->parseVariableStringA(nullptr, buf, &size, expanded), ERR_INVALID_ARG);
    EXPECT_EQ(env->parseVariableStringA("", buf, &size, expanded), ERR_INVALID_ARG);
    EXPECT_EQ(env->parseVariableStringA("x", buf, nullptr, expanded), ERR_INVALID_ARG);
}

// Nothing here removes a definition, so each test uses names of its own; a name used again in the
// same process would be answered with ERR_ALREADY_DEFINED.
TEST(EnvVariable, CustomVariablesAreDefinedOnceAndMustBeWellFormed) {
    CEnvVariableImpl* env = CEnvVariableImpl::instance();
    EXPECT_EQ(env->addCustomVariableA(nullptr, "%zq_once%", "first"), ALDRIX_OK);
    EXPECT_EQ(env->addCustomVariableA(nullptr, "%zq_once%", "second"), ERR_ALREADY_DEFINED);
    EXPECT_EQ(parse("%zq_once%", false).text, "first");

    // A token needs a percent sign at each end and at least one character between them. The lone
    // "%" matters because its single character is both the first and the last.
    const char* const badTokens[] = {nullptr, "", "%%", "%x", "x%", "zq%", "%"};
    for (const char* token : badTokens) {
        EXPECT_EQ(env->addCustomVariableA(nullptr, token, "v"), ERR_INVALID_ARG)
            << (token ? token : "(null)");
    }
    EXPECT_EQ(env->addCustomVariableA(nullptr, "%zq_novalue%", ""), ERR_INVALID_ARG);
    EXPECT_EQ(env->addCustomVariableA(nullptr, "%zq_novalue%", nullptr), ERR_INVALID_ARG);
    // A refused definition leaves nothing behind, so the token comes back as it was given.
    EXPECT_EQ(parse("%zq_novalue%", false).text, "%zq_novalue%");
}

TEST(EnvVariable, WideFormsConvertBothWays) {
    CEnvVariableImpl* env = CEnvVariableImpl::instance();
    ASSERT_EQ(env->addCustomVariableW(nullptr, L"%zq_宽%", L"/数据/"), ALDRIX_OK);
    EXPECT_EQ(env->addCustomVariableW(nullptr, L"%zq_宽%", L"/x/"), ERR_ALREADY_DEFINED);
    EXPECT_EQ(env->addCustomVariableW(nullptr, L"%%", L"/x/"), ERR_INVALID_ARG);
    // The A form sees the same variable in UTF-8.
    EXPECT_EQ(parse("%zq_宽%日志", false).text, "/数据/日志");

    wchar_t out[64];
    size_t size = 0;
    bool expanded = false;
    EXPECT_EQ(env->parseVariableStringW(L"%zq_宽%日志", nullptr, &size, expanded),
              ERR_BUFFER_TOO_SMALL);
    // The text has 6 wide characters, so the size is 7; counted in UTF-8 bytes it would be 15.
    EXPECT_EQ(size, std::wstring(L"/数据/日志").size() + 1);  // wide characters
    // The size is given in elements of `out`, not bytes; sizeof(out) would claim more room than
    // there is.
    size = 64;
    ASSERT_EQ(env->parseVariableStringW(L"%zq_宽%日志", out, &size, expanded), ALDRIX_OK);
    EXPECT_EQ(std::wstring(out), L"/数据/日志");
    EXPECT_TRUE(expanded);
    EXPECT_EQ(env->parseVariableStringW(L"", out, &size, expanded), ERR_INVALID_ARG);
    EXPECT_EQ(env->parseVariableStringW(nullptr, out, &size, expanded), ERR_INVALID_ARG);
}

TEST(EnvVariable, ConcurrentDefinitionsKeepExactlyOneValue) {
    CEnvVariableImpl* env = CEnvVariableImpl::instance();
    std::vector<std::thread> threads;
    std::vector<ErrorCode> results(8, 1);
    for (size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop changes it while threads run. Each thread
        // writes only its own element of `results`, which never grows, so no lock is needed.
        threads.emplace_back([&, i] {
            const std::string value = "/v" + std::to_string(i);
            results[i] = env->addCustomVariableA(nullptr, "%zq_race%", value.c_str());
            // The result is dropped; the call is there to make lookups overlap with definitions.
            parse("%zq_race%", false);
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) {
        t.join();
    }
    size_t winners = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] == ALDRIX_OK) {
            ++winners;
            // The stored value must belong to the thread that was told it succeeded: if that is
            // thread 3, the text is "/v3".
            EXPECT_EQ(parse("%zq_race%", false).text, "/v" + std::to_string(i));
        } else {
            EXPECT_EQ(results[i], ERR_ALREADY_DEFINED);
        }
    }
    EXPECT_EQ(winners, 1u);
}

}  // namespace
}  // namespace os
}  // namespace Aldrix
