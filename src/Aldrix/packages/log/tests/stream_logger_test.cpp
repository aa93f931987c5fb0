// The framework's own stream logger, bound through the default user like in a product
// process. One process-wide binding, so one test walks through its life.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "LogTestUtil.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/CLoggerImpl.h"
#include "packages/log/StreamLoggerEx.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace {

struct CountsFormatting {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const CountsFormatting& v) {
    ++*v.count;
    return os << "formatted";
}

// A value whose computing is counted: a filtered statement must not compute it at all.
const char* counted(int* calls) {
    ++*calls;
    return "";
}

std::string frameworkLogText(const std::string& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        all += zqtest::readFile(e.path().string());
    }
    return all;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(FrameworkStreamLogger, BindsThroughTheDefaultUserAndEvaluatesOnlyWhatPasses) {
    zqtest::TempDir tmp;
    CAldrix* root = CAldrix::instance();
    root->m_loggerDir = tmp.file("logs/");
    root->m_productName = "Prod";
    zqtest::writeFile(tmp.file("exe/logger.dat"), "log_level=35\nis_sync_write=1\n");
    log::CLoggerImpl::overrideSettingsDirectory(tmp.file("exe"));
    const std::string dir = tmp.file("logs/Prod/Aldrix");

    IAldrixUser* user = nullptr;
    ErrorCode rc = CAldrix::createAldrix(ProcessRole_Tester, &user);
    ASSERT_TRUE(rc == ALDRIX_OK || rc == ERR_GENERAL);

    // Not permitted yet: the refusal logs an error while binding, which must neither
    // recurse nor hang; nothing is written.
    ALDRIX_LOG_ERROR << "before permission";
    EXPECT_FALSE(contains(frameworkLogText(dir), "before permission"));

    // Once permitted, a later statement binds (failed bindings are retried once a second).
    ASSERT_EQ(CAldrixDefaultUser::instance()->setPermittedInterface("log.ILogger"), ALDRIX_OK);
    ASSERT_TRUE(logtest::waitFor([&] {
        ALDRIX_LOG_TRACE << "probe";
        return contains(frameworkLogText(dir), "[TRACE] probe");
    }));
    // The settings' threshold of 35 was lowered to 10 at binding; lower levels stay out,
    // their values not even computed.
    int formatted = 0;
    int computed = 0;
    ALDRIX_LOG_DIAGNOSE << "hidden " << CountsFormatting{&formatted} << counted(&computed);
    ALDRIX_LOG_DEBUG << "hidden too" << counted(&computed);
    SYS_LOG_DEBUG << "hidden system line" << counted(&computed);
    EXPECT_EQ(formatted, 0);
    EXPECT_EQ(computed, 0);

    // The statement is a whole if-else: a caller's `else` stays with the caller's `if`.
    bool elseTaken = false;
    if (formatted != 0)
        ALDRIX_LOG_ERROR << "not reached";
    else
        elseTaken = true;
    EXPECT_TRUE(elseTaken);
    elseTaken = false;
    if (formatted == 0)
        SYS_LOG_DEBUG << "filtered";
    else
        elseTaken = true;
    EXPECT_FALSE(elseTaken);

    std::atomic<uint64_t> counter{42};
    ALDRIX_LOG_ERROR << "null[" << static_cast<const char*>(nullptr) << "] path "
                     << fs::path("a\"b\\c") << " code " << std::hex << ErrorCode(0xE0010004)
                     << std::dec << " n " << counter << " level " << LOG_LEVEL_WARNING << " "
                     << CountsFormatting{&formatted} << counted(&computed);
    SYS_LOG_TRACE << "system line " << std::hex << 255 << counted(&computed);
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(computed, 2);

    // A threshold changed at run time takes effect with the next statement.
    log::ILogger* lg = FrameworkStreamLogger::get(LOG_LEVEL_TRACE)->logger();
    ASSERT_NE(lg, nullptr);
    ASSERT_EQ(lg->setLevel(LOG_LEVEL_DIAGNOSE), ALDRIX_OK);
    ALDRIX_LOG_DIAGNOSE << "now visible" << counted(&computed);
    EXPECT_EQ(computed, 3);
    ASSERT_EQ(lg->setLevel(LOG_LEVEL_ERROR), ALDRIX_OK);
    SYS_LOG_TRACE << "silenced" << counted(&computed);
    EXPECT_EQ(computed, 3);
    ASSERT_EQ(lg->setLevel(LOG_LEVEL_TRACE), ALDRIX_OK);

    const std::string text = frameworkLogText(dir);
    EXPECT_FALSE(contains(text, "hidden"));
    EXPECT_TRUE(contains(text,
                         "[ERROR] null[] path \"a\\\"b\\\\c\" code e0010004 n 42 level 15 "
                         "formatted\n"))
        << text;
    EXPECT_TRUE(contains(text, "[TRACE] system line ff\n")) << text;
    EXPECT_TRUE(contains(text, "[DIAGNOSE] now visible\n"));
    EXPECT_FALSE(contains(text, "silenced"));
    EXPECT_FALSE(contains(text, "before permission"));

    if (user != nullptr) {
        user->release();
    }
    log::CLoggerImpl::overrideSettingsDirectory("");
}

}  // namespace
}  // namespace Aldrix
