// The logger against real files in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "FrameworkUser.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "LogTestUtil.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/aldrix/CAldrixUser.h"
#include "packages/log/CLoggerImpl.h"

namespace fs = std::filesystem;

namespace Aldrix {
namespace log {
namespace {

using logtest::readLines;
using logtest::waitFor;

// Holds the process's log task thread until release() or the end of the scope. The task
// shares its gates, so a test that ends early neither leaves the thread held nor lets the task
// touch gates that are gone.
class TaskThreadHold {
public:
    // Queues the blocking task at once. Without a task manager nothing is queued, so the started
    // gate stays shut and held() has nothing to report; tests therefore assert held() before they
    // rely on the hold.
    TaskThreadHold() {
        CAsyncTaskManager* mgr = CLoggerImpl::asyncTaskManager();
        if (mgr != nullptr) {
            mgr->addTask(new Task(m_started, m_release));
        }
    }
    // Opens the gate without waiting for the task to finish; a test that needs the queue empty
    // still has to call drain().
    ~TaskThreadHold() { release(); }
    TaskThreadHold(const TaskThreadHold&) = delete;
    TaskThreadHold& operator=(const TaskThreadHold&) = delete;

    // Whether the thread took the task; a starved machine may take a while to get to it.
    bool held() { return m_started->wait(std::chrono::seconds(60)); }
    // Tests call this by hand and the destructor calls it again, so opening the gate has to be
    // repeatable.
    void release() { m_release->open(); }

private:
    class Task : public logtest::BlockingTask {
    public:
        // A base class is initialised before the members, so both gates are dereferenced for
        // BlockingTask before the moves empty the parameters.
        Task(std::shared_ptr<logtest::Gate> started, std::shared_ptr<logtest::Gate> release)
            : BlockingTask(*started, *release),
              m_started(std::move(started)),
              m_release(std::move(release)) {}

    private:
        // Shared with the TaskThreadHold: the gates live until both the hold and the task have let
        // go of them, whichever goes first.
        std::shared_ptr<logtest::Gate> m_started;
        std::shared_ptr<logtest::Gate> m_release;
    };

    // Default member initialisers run before the constructor's body, so both gates exist when the
    // body passes them to the new task.
    std::shared_ptr<logtest::Gate> m_started = std::make_shared<logtest::Gate>();
    std::shared_ptr<logtest::Gate> m_release = std::make_shared<logtest::Gate>();
};

// Gives each test its own log roots and settings directory below one temporary directory. The root
// object and the settings override belong to the whole process, so SetUp() sets them and
// TearDown() clears them again.
class Logger : public ::testing::Test {
protected:
    // The settings directory starts out without a "logger.dat", so a test that does not call
    // settings() gets the defaults: synchronous writes and a threshold of TRACE.
    void SetUp() override {
        CAldrix* root = CAldrix::instance();
        root->m_loggerDir = m_tmp.file("logs/");
        root->m_ploggerDir = m_tmp.file("plogs/");
        root->m_productName = "Prod";
        fs::create_directories(m_tmp.file("exe"));
        CLoggerImpl::overrideSettingsDirectory(m_tmp.file("exe"));
    }
    // Waits for queued work first, then drops the loggers, and only then clears the roots. The
    // temporary directory is a member of the fixture, so it is still there during all of this.
    void TearDown() override {
        if (CAsyncTaskManager* mgr = CLoggerImpl::asyncTaskManager()) {
            mgr->waitIdle(std::chrono::seconds(10));
        }
        for (CLoggerImpl* l : m_loggers) {
            l->release();
        }
        CLoggerImpl::overrideSettingsDirectory("");
        CAldrix* root = CAldrix::instance();
        root->m_loggerDir.clear();
        root->m_ploggerDir.clear();
        root->m_productName.clear();
    }

    // Loggers read the file in open(), so call this before open(); a logger that is already open
    // takes up a change when it is opened again.
    void settings(const std::string& content) {
        zqtest::writeFile(m_tmp.file("exe/logger.dat"), content);
    }

    // Creates a logger the way a client does and hands back one that is not open yet. The creation
    // holds one reference and queryInterface() adds another; dropping `unk` leaves a single one,
    // which belongs to m_loggers and is released in TearDown().
    CLoggerImpl* make() {
        IAldrixUnknown* unk = nullptr;
        EXPECT_EQ(CLoggerImpl::InternalCreateInstance(&unk), ALDRIX_OK);
        void* p = nullptr;
        EXPECT_EQ(unk->queryInterface("log.ILogger", &p), ALDRIX_OK);
        unk->release();
        // The void pointer came from an ILogger pointer, so it has to go back to that type first;
        // a direct cast to CLoggerImpl would skip any pointer adjustment between the two.
        auto* logger = static_cast<CLoggerImpl*>(static_cast<ILogger*>(p));
        m_loggers.push_back(logger);
        return logger;
    }

    // Waits until the queued lines of every logger are written.
    static void drain() {
        // Idle means the queue has been worked off, not that all lines are on disk: lines below
        // the flush count can still sit in a logger's buffer until flush(). A failed ASSERT here
        // leaves only drain(), and the calling test goes on.
        if (CAsyncTaskManager* mgr = CLoggerImpl::asyncTaskManager()) {
            ASSERT_TRUE(mgr->waitIdle(std::chrono::seconds(10)));
        }
    }

    // Holds the loggers' task thread on a task of its own until `release` opens: what is
    // written meanwhile stays queued.
    static std::string pidText() { return std::to_string(getpid()); }

    zqtest::TempDir m_tmp;
    // Each entry stands for one reference. A test that releases a logger itself must take it out
    // of here, or TearDown() would release it a second time.
    std::vector<CLoggerImpl*> m_loggers;
};

// An ordinary log goes to the log root, then product, then module, with date and pid in its name.
// Two opens of one module in the same process on the same day therefore share a file, which other
// tests here build on.
TEST_F(Logger, FileNamesFollowTheDirectoryAndDateRules) {
    CLoggerImpl* plain = make();
    ASSERT_EQ(plain->open("Mod", false), ALDRIX_OK);
    char day[16];
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    strftime(day, sizeof(day), "%Y-%m-%d", &t);
    EXPECT_EQ(plain->logFilePath(),
              m_tmp.file("logs/Prod/Mod/test_log_Mod_") + day + "_" + pidText() + ".log");
    // open() has already created the file, before any line is written.
    EXPECT_TRUE(fs::exists(plain->logFilePath()));

    // Process logs sit under the process log root, without the product name, and carry the
    // day of month, hour and minute.
    time_t before = time(nullptr);
    CLoggerImpl* process = make();
    ASSERT_EQ(process->open("Mod", true), ALDRIX_OK);
    time_t after = time(nullptr);
    // The minute may turn while open() runs, so the stamps from before and after are both
    // accepted. On the 9th at 14:05 the stamp is "091405"; when both times fall in one minute the
    // set simply holds one path.
    std::set<std::string> allowed;
    for (time_t x : {before, after}) {
        localtime_r(&x, &t);
        char stamp[16];
        strftime(stamp, sizeof(stamp), "%d%H%M", &t);
        allowed.insert(m_tmp.file("plogs/Mod/test_log_Mod_") + stamp + "_" + pidText() + ".log");
    }
    EXPECT_EQ(allowed.count(process->logFilePath()), 1u) << process->logFilePath();
}

TEST_F(Logger, LinesCarryTimeIdsLevelAndOptionalModule) {
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    // The default threshold of TRACE (10) would drop the lines of level 0, 3 and 5.
    ASSERT_EQ(logger->setLevel(LOG_LEVEL_ALL), ALDRIX_OK);
    // A map iterates by ascending key, so the writing loop and the checking loop below go through
    // the levels in the same order: 0, 3, 5, 10, 12, 15, 35, 40. Level 12 lies between two named
    // ones and is not rounded to either: it prints as UNKNOWN.
    const std::map<int, std::string> names = {{0, "ALL"},       {3, "DIAGNOSE"}, {5, "DEBUG"},
                                              {10, "TRACE"},    {15, "WARNING"}, {35, "ERROR"},
                                              {40, "CRITICAL"}, {12, "UNKNOWN"}};
    for (const auto& n : names) {
        ASSERT_EQ(logger->write(("text " + n.second).c_str(), static_cast<LOG_LEVEL>(n.first)),
                  ALDRIX_OK);
    }
    // Switched on after the first eight lines, so only the ninth carries "[Mod]". No blank
    // separates the prefix from the text.
    ASSERT_EQ(logger->setParam("open_module_prefix", 1), ALDRIX_OK);
    ASSERT_EQ(logger->write("prefixed", LOG_LEVEL_ERROR), ALDRIX_OK);

    // Synchronous (no "logger.dat"): everything is in the file when write returns.
    auto lines = readLines(logger->logFilePath());
    ASSERT_EQ(lines.size(), names.size() + 1);
    // The second id is the kernel's id of the thread that called write(), here the test's own
    // thread.
    const std::string ids =
        " \\[" + pidText() + "\\]-\\[" + std::to_string(syscall(SYS_gettid)) + "\\] ";
    // Milliseconds follow the seconds after a colon, not a point.
    const std::string stamp = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}";
    size_t i = 0;
    for (const auto& n : names) {
        EXPECT_TRUE(std::regex_match(
            lines[i], std::regex(stamp + ids + "\\[" + n.second + "\\] text " + n.second)))
            << lines[i];
        ++i;
    }
    EXPECT_TRUE(
        std::regex_match(lines[i], std::regex(stamp + ids + "\\[ERROR\\] \\[Mod\\]prefixed")))
        << lines[i];
}

TEST_F(Logger, ThresholdAndConsoleCopy) {
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    ASSERT_EQ(logger->setParam("log_to_console_window", 1), ALDRIX_OK);
    LOG_LEVEL level = LOG_LEVEL_ALL;
    ASSERT_EQ(logger->getLevel(level), ALDRIX_OK);
    // No "logger.dat" and no setLevel() call, so this is the built-in threshold.
    EXPECT_EQ(level, LOG_LEVEL_TRACE);

    // Capturing starts after the setup, so that the captured text is exactly what the two writes
    // print.
    testing::internal::CaptureStdout();
    // A line below the threshold is dropped and still reported as a success: DEBUG (5) is under
    // TRACE (10), while a line at exactly 10 passes. The caller cannot tell from the result
    // whether its line was written.
    EXPECT_EQ(logger->write("too low", LOG_LEVEL_DEBUG), ALDRIX_OK);
    EXPECT_EQ(logger->write("passes", LOG_LEVEL_TRACE), ALDRIX_OK);
    // The console copy is the bare text with a newline, without time, ids or level, and the
    // dropped line does not show up there either.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "passes\n");

    auto lines = readLines(logger->logFilePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[TRACE] passes"), std::string::npos);
}

TEST_F(Logger, ErrorsOfOpenWriteAndSetParam) {
    CLoggerImpl* logger = make();
    // A logger that was never opened and one that was closed give the same error, as the write
    // after close() below shows.
    EXPECT_EQ(logger->write("early", LOG_LEVEL_ERROR), ERR_LOGGER_NOT_OPEN);
    EXPECT_EQ(logger->open(nullptr, false), ERR_INVALID_ARG);
    EXPECT_EQ(logger->open("", false), ERR_INVALID_ARG);
    EXPECT_EQ(logger->setParam("unknown", 1), ERR_NOT_IMPL);
    // Parameter names are matched with their case: this differs from the settings key "log_level"
    // by its capitals alone.
    EXPECT_EQ(logger->setParam("Log_Level", 1), ERR_NOT_IMPL);
    EXPECT_EQ(logger->setParam(nullptr, 1), ERR_INVALID_ARG);
    LOG_LEVEL level = LOG_LEVEL_ALL;
    // The level can be read before open(), and the rejected setParam() calls have left it at its
    // default.
    logger->getLevel(level);
    EXPECT_EQ(level, LOG_LEVEL_TRACE);

    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    EXPECT_EQ(logger->write(nullptr, LOG_LEVEL_ERROR), ERR_INVALID_ARG);
    EXPECT_EQ(logger->write("", LOG_LEVEL_ERROR), ERR_INVALID_ARG);
    EXPECT_EQ(logger->close(), ALDRIX_OK);
    EXPECT_EQ(logger->write("late", LOG_LEVEL_ERROR), ERR_LOGGER_NOT_OPEN);

    // Without a configured log root nothing is created, whatever the product name.
    CAldrix::instance()->m_loggerDir.clear();
    CLoggerImpl* unrooted = make();
    EXPECT_EQ(unrooted->open("Mod", false), ERR_GENERAL);
    // The failed open() leaves the logger closed, so the write is refused instead of being
    // buffered for later.
    EXPECT_EQ(unrooted->write("x", LOG_LEVEL_ERROR), ERR_LOGGER_NOT_OPEN);
    // With an empty root, a path put together from root and product name would be relative and
    // would create "Prod" in the current directory.
    EXPECT_FALSE(fs::exists("Prod"));
}

TEST_F(Logger, FileThatCannotBeOpenedFailsSynchronousWrites) {
    // A plain file where the module's directory should be.
    zqtest::writeFile(m_tmp.file("logs/Prod/Mod"), "in the way");
    CLoggerImpl* logger = make();
    // open() succeeds although no file can be created below a plain file. The failure shows at the
    // first synchronous write, so a caller must not take a successful open() as proof that there
    // is a log file.
    EXPECT_EQ(logger->open("Mod", false), ALDRIX_OK);
    EXPECT_EQ(logger->write("lost", LOG_LEVEL_ERROR), ERR_GENERAL);
}

TEST_F(Logger, FileOverTheCapIsEmptiedByTheNextLine) {
    CLoggerImpl* probe = make();
    ASSERT_EQ(probe->open("Mod", false), ALDRIX_OK);
    // The probe is opened just to learn the file name. The second logger runs in the same process
    // on the same day and gets the same path, which is asserted below.
    const std::string path = probe->logFilePath();
    probe->close();
    // The cap is counted in MiB, so a value of 1 means 1048576 bytes, and this file is 10 bytes
    // over it.
    zqtest::writeFile(path, std::string(1048576 + 10, 'o'));

    CLoggerImpl* logger = make();
    // Can be set before open() because there is no "logger.dat" here; with one, open() would reset
    // it.
    ASSERT_EQ(logger->setParam("max_log_file_size", 1), ALDRIX_OK);
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    ASSERT_EQ(logger->logFilePath(), path);
    ASSERT_EQ(logger->write("first", LOG_LEVEL_ERROR), ALDRIX_OK);
    auto lines = readLines(path);
    // The old 'o' bytes are gone and not merely followed by the new line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] first"), std::string::npos);

    // Grows past the cap again and starts over under the same name.
    const std::string chunk(4000, 'x');
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(logger->write(chunk.c_str(), LOG_LEVEL_ERROR), ALDRIX_OK);
    }
    // A file is emptied by the line after the one that took it over the cap, so it can be larger
    // than the cap by that last line. The extra 8192 bytes leave room for one line of 4000
    // characters with its prefix.
    EXPECT_LT(fs::file_size(path), 1048576u + 8192u);
    // The file no longer begins with "first", so it was really emptied and did not just stop
    // growing.
    EXPECT_EQ(readLines(path)[0].find("] first"), std::string::npos);
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        files.insert(e.path().string());
    }
    // Starting over leaves no renamed or numbered copy beside the log.
    EXPECT_EQ(files, std::set<std::string>{path});

    // A cap of 0 means 5 MiB: 2 MiB stay.
    CLoggerImpl* big = make();
    ASSERT_EQ(big->setParam("max_log_file_size", 0), ALDRIX_OK);
    ASSERT_EQ(big->open("Big", false), ALDRIX_OK);
    zqtest::writeFile(big->logFilePath(), std::string(2 * 1048576, 'o'));
    big->close();
    ASSERT_EQ(big->open("Big", false), ALDRIX_OK);
    ASSERT_EQ(big->write("kept", LOG_LEVEL_ERROR), ALDRIX_OK);
    // The old 2 MiB are still there and the new line was appended to them.
    EXPECT_GT(fs::file_size(big->logFilePath()), 2u * 1048576u);
}

// The logger's own new file counts towards the limit, so a limit of 3 leaves room for two older
// ones.
TEST_F(Logger, OpenKeepsOnlyTheNewestNonEmptyLogFiles) {
    const std::string dir = m_tmp.file("logs/Prod/Mod/");
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 5; ++i) {
        std::string p = dir + "old" + std::to_string(i) + ".log";
        zqtest::writeFile(p, "line\n");
        // Sets the age by hand, since files written in quick succession could share a time. old0
        // becomes the oldest and old4 the newest of the five.
        fs::last_write_time(p, base + std::chrono::minutes(i));
    }
    // Both empty files are newer than all the old*.log files and still have to go: an empty log is
    // removed whatever its age.
    zqtest::writeFile(dir + "empty1.log", "");
    zqtest::writeFile(dir + "empty2.log", "");
    zqtest::writeFile(dir + "notes.txt", "x");
    zqtest::writeFile(dir + "old.log.bak", "x");
    // Older than every old*.log file, so it would be among the first to go if the ending of the
    // name were not checked.
    fs::last_write_time(dir + "notes.txt", base - std::chrono::hours(1));
    // A name that is only the extension has none; a directory is no log file; a link to an
    // old file counts as that file, and only the link goes.
    zqtest::writeFile(dir + ".log", "x");
    fs::last_write_time(dir + ".log", base - std::chrono::hours(3));
    fs::create_directory(dir + "folder.log");
    const std::string target = m_tmp.file("logs/outside.txt");
    zqtest::writeFile(target, "line\n");
    // Sets the time of the link's target, which is what a look through the link sees. At two hours
    // before old0 it ranks as the oldest log.
    fs::last_write_time(target, base - std::chrono::hours(2));
    fs::create_symlink(target, dir + "link.log");

    // From "logger.dat", which also resets everything else to its defaults.
    settings("max_log_file_count=3\nis_sync_write=1\n");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        left.insert(e.path().filename().string());
    }
    // The candidates with content are old0 to old4, the link and the logger's own file. The three
    // that stay are the own file, old4 and old3.
    EXPECT_EQ(left, (std::set<std::string>{"old3.log", "old4.log", "notes.txt", "old.log.bak",
                                           ".log", "folder.log",
                                           fs::path(logger->logFilePath()).filename().string()}));
    EXPECT_TRUE(fs::exists(target));
}

// One "logger.dat" and what a logger opened with it should report. `content` is not owned: the
// strings behind it must outlive the table.
struct SettingsCase {
    const char* name;
    const char* content;  // null: no "logger.dat"
    int level;
    bool sync;
};

// The first matching rule is not enough to tell the outcome: a prefixed key beats a plain one in
// either order, while among plain keys the last one wins.
TEST_F(Logger, SettingsFileRules) {
    // A line longer than 254 characters ends the reading, so the log_level=35 after this one is
    // not seen and the level stays at 10. After the line of exactly 254 below, reading goes on and
    // the level becomes 35.
    const std::string longLine(300, '#');
    const std::string fullLine(254, '#');
    // Kept in named strings because the table stores only their c_str() pointers.
    const std::string longCase = longLine + "\nlog_level=35\n";
    const std::string fullCase = fullLine + "\nlog_level=35\n";
    // The mere presence of a file switches the default from synchronous to asynchronous, even when
    // it is empty. Keys are compared with their blanks, so " log_level " is unknown. Values are
    // read as a leading number: "  +15x" gives 15 and "abc" gives 0, which is not the default of
    // 10.
    const SettingsCase cases[] = {
        {"no file: synchronous", nullptr, 10, true},
        {"empty file: asynchronous", "", 10, false},
        {"plain then prefixed", "log_level=35\nAldrix_log_level=5\n", 5, false},
        {"prefixed then plain", "Aldrix_log_level=5\nlog_level=35\n", 5, false},
        {"last plain wins", "log_level=35\nlog_level=15\n", 15, false},
        {"blanks around the key", " log_level =35\n", 10, false},
        {"value without digits", "log_level=abc\n", 0, false},
        {"value with sign and blanks", "log_level=  +15x\n", 15, false},
        {"stop at the first empty line", "log_level=35\n\nlog_level=5\nis_sync_write=1\n", 35,
         false},
        {"carriage return", "log_level=35\r\nis_sync_write=1\r\n", 35, true},
        {"last line without newline", "is_sync_write=1\nlog_level=15", 15, true},
        {"prefixed sync wins", "Aldrix_is_sync_write=1\nis_sync_write=0\n", 10, true},
        {"line without equals sign", "log_level\nlog_level=15\n", 15, false},
        {"stop after a line over 254", longCase.c_str(), 10, false},
        {"a line of 254 is whole", fullCase.c_str(), 35, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the case before, which matters for a case without content. Removing a
        // file that is not there is no error.
        fs::remove(m_tmp.file("exe/logger.dat"));
        if (c.content != nullptr) {
            settings(c.content);
        }
        CLoggerImpl* logger = make();
        ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
        // Starts from a value that no case expects, so a getLevel() that stored nothing would be
        // noticed.
        LOG_LEVEL level = LOG_LEVEL_CRITICAL;
        logger->getLevel(level);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(logger->isSyncWrite(), c.sync);
    }
}

TEST_F(Logger, EveryOpenWithSettingsResetsThem) {
    settings("log_level=35\n");
    CLoggerImpl* logger = make();
    // Set before open() on purpose: "logger.dat" does not mention this key, and open() still puts
    // it back to its default, as the missing "[Mod]" shows.
    ASSERT_EQ(logger->setParam("open_module_prefix", 1), ALDRIX_OK);
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    ASSERT_EQ(logger->setLevel(LOG_LEVEL_ALL), ALDRIX_OK);
    ASSERT_EQ(logger->write("one", LOG_LEVEL_ERROR), ALDRIX_OK);
    // The settings file does not ask for synchronous writes, so the line has to leave the queue
    // first and then the buffer before it can be read.
    drain();
    logger->flush();
    auto lines = readLines(logger->logFilePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("[Mod]"), std::string::npos);

    logger->close();
    // Reads "logger.dat" again: its level of 35 (ERROR) replaces the ALL that setLevel() stored
    // while the logger was open.
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    LOG_LEVEL level = LOG_LEVEL_ALL;
    logger->getLevel(level);
    EXPECT_EQ(level, LOG_LEVEL_ERROR);
}

TEST_F(Logger, AsynchronousLinesAreFlushedByCountAndByTime) {
    // Sixty seconds keep the timed flush out of the first half of the test, so only the count of
    // three can write lines there.
    settings("max_logcount_to_flush=3\nmax_time_to_flush=60\n");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    ASSERT_FALSE(logger->isSyncWrite());
    const std::string path = logger->logFilePath();
    for (int i = 1; i <= 5; ++i) {
        // The text is a temporary that is gone after this statement, so a queued line has to be
        // the logger's own copy.
        ASSERT_EQ(logger->write(("line " + std::to_string(i)).c_str(), LOG_LEVEL_ERROR), ALDRIX_OK);
    }
    drain();
    // The count flushes at the third line; the last two wait.
    EXPECT_EQ(readLines(path).size(), 3u);
    ASSERT_EQ(logger->flush(), ALDRIX_OK);
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(lines[i].find("line " + std::to_string(i + 1)), std::string::npos);
    }

    // The sixth line is flushed by the count; the seventh waits for the flush task, which
    // writes it once max_time_to_flush seconds have passed.
    ASSERT_EQ(logger->setParam("max_time_to_flush", 1), ALDRIX_OK);
    ASSERT_EQ(logger->write("line 6", LOG_LEVEL_ERROR), ALDRIX_OK);
    ASSERT_EQ(logger->write("line 7", LOG_LEVEL_ERROR), ALDRIX_OK);
    // Polls, because the timed flush happens on another thread at a moment the test does not
    // control.
    EXPECT_TRUE(waitFor([&] { return readLines(path).size() == 7; }));

    // Back to synchronous: written at once.
    ASSERT_EQ(logger->setParam("is_sync_write", 1), ALDRIX_OK);
    ASSERT_EQ(logger->write("line 8", LOG_LEVEL_ERROR), ALDRIX_OK);
    EXPECT_EQ(readLines(path).size(), 8u);
}

TEST_F(Logger, FlushCountWithoutDigitsFallsBackToTen) {
    settings("max_logcount_to_flush=none\n");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(logger->write("x", LOG_LEVEL_ERROR), ALDRIX_OK);
    }
    drain();
    // Of the 12 lines, the first ten are written by the count and the last two remain in the
    // buffer, since nobody calls flush().
    EXPECT_EQ(readLines(logger->logFilePath()).size(), 10u);
}

TEST_F(Logger, ReleasedLoggerStillGetsItsQueuedLines) {
    settings("");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    // Taken now because the logger must not be touched after its release below.
    const std::string path = logger->logFilePath();
    TaskThreadHold hold;
    ASSERT_TRUE(hold.held());
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(logger->write(("queued " + std::to_string(i)).c_str(), LOG_LEVEL_ERROR),
                  ALDRIX_OK);
    }
    // The test gives up the reference itself, so TearDown() must not find the logger here.
    m_loggers.clear();
    // A result of 0 means that this was the last reference of any caller, while all 200 lines
    // still wait behind the held thread. The queued work must not depend on a caller keeping the
    // logger alive.
    EXPECT_EQ(logger->release(), 0u);
    // Only from here on can the task thread get to the lines, which is after the release.
    hold.release();
    drain();
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_NE(lines[199].find("queued 199"), std::string::npos);
}

TEST_F(Logger, ConcurrentWritersKeepWholeLinesInOrder) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        CLoggerImpl* logger = make();
        ASSERT_EQ(logger->open(async ? "Async" : "Sync", false), ALDRIX_OK);
        // Set after open(); without a "logger.dat" the logger would otherwise be synchronous in
        // both passes.
        ASSERT_EQ(logger->setParam("is_sync_write", async ? 0 : 1), ALDRIX_OK);
        constexpr int kThreads = 8, kLines = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([logger, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Each thread writes its own letter 50 times, so pieces of two lines mixed
                    // together would show in the comparison of the body.
                    std::string text = "w" + std::to_string(t) + " n" + std::to_string(i) + " " +
                                       std::string(50, 'a' + t);
                    logger->write(text.c_str(), LOG_LEVEL_ERROR);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        drain();
        logger->flush();
        auto lines = readLines(logger->logFilePath());
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        // Holds the next number expected from each thread. Lines of different threads may
        // alternate in any way, but those of one thread must come in the order it wrote them,
        // without gaps or repeats.
        std::vector<int> next(kThreads, 0);
        for (const auto& line : lines) {
            size_t at = line.find("] [ERROR] w");
            ASSERT_NE(at, std::string::npos) << line;
            int t = -1, n = -1;
            char body[64] = {0};
            // "] [ERROR] " is 10 characters long, so parsing starts at the 'w'. The width of 63
            // leaves the last byte of `body` for the terminator.
            ASSERT_EQ(std::sscanf(line.c_str() + at + 10, "w%d n%d %63s", &t, &n, body), 3) << line;
            // Must come before `next[t]` is used, as the thread number was read from the file.
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            EXPECT_EQ(n, next[t]++);
            EXPECT_EQ(std::string(body), std::string(50, 'a' + t));
        }
    }
}

TEST_F(Logger, LongLinesAreWrittenWhole) {
    // Around the length composed on the caller's stack, and past one block of the queue.
    const std::vector<size_t> lengths = {800, 895, 896, 5000, 70000};
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        // Each pass has its own module and so its own file; with a shared one the second pass
        // would also read the lines of the first.
        const std::string module = async ? "LongAsync" : "LongSync";
        CLoggerImpl* logger = make();
        ASSERT_EQ(logger->open(module.c_str(), false), ALDRIX_OK);
        ASSERT_EQ(logger->setParam("is_sync_write", async ? 0 : 1), ALDRIX_OK);
        ASSERT_EQ(logger->setParam("open_module_prefix", 1), ALDRIX_OK);
        std::vector<std::string> texts;
        for (size_t i = 0; i < lengths.size(); ++i) {
            // Gives each length its own letter, from 'a' for 800 to 'e' for 70000, so swapped or
            // merged lines cannot pass for one another.
            texts.emplace_back(lengths[i], static_cast<char>('a' + i));
            ASSERT_EQ(logger->write(texts.back().c_str(), LOG_LEVEL_ERROR), ALDRIX_OK);
        }
        // No drain() comes before it: in the asynchronous pass flush() alone has to bring both
        // queued and buffered lines to the file.
        ASSERT_EQ(logger->flush(), ALDRIX_OK);
        auto lines = readLines(logger->logFilePath());
        ASSERT_EQ(lines.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string tail = "] [ERROR] [" + module + "]" + texts[i];
            // Shows that something stands in front of the tail, and keeps the unsigned subtraction
            // below from wrapping around.
            ASSERT_GT(lines[i].size(), tail.size()) << "line " << i;
            EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << "line " << i;
        }
    }
}

TEST_F(Logger, ChildOfForkLogsOnItsOwnWithoutRepeatingParentLines) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker ends a child that starts a thread after a threaded parent forked it.
    GTEST_SKIP() << "needs threads in a forked child";
#endif
    // With a count of one a line reaches the file as soon as it is taken from the queue, so no
    // flush() is needed in parent or child.
    settings("max_logcount_to_flush=1\n");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    CLoggerImpl* syncLogger = make();
    ASSERT_EQ(syncLogger->open("Sync", false), ALDRIX_OK);
    ASSERT_EQ(syncLogger->setParam("is_sync_write", 1), ALDRIX_OK);
    const std::string path = logger->logFilePath();

    // Parent lines queued behind a held thread at the time of the fork.
    TaskThreadHold hold;
    ASSERT_TRUE(hold.held());
    for (int i = 0; i < 3; ++i) {
        logger->write(("parent " + std::to_string(i)).c_str(), LOG_LEVEL_ERROR);
    }
    // The child starts with a copy of the queue that contains the three parent lines, but without
    // the held thread, since fork() copies only the calling thread. It has to leave those lines to
    // the parent and get a thread of its own for its asynchronous line.
    int rc = logtest::runInChild([&] {
        if (logger->write("child async", LOG_LEVEL_ERROR) != ALDRIX_OK ||
            syncLogger->write("child sync", LOG_LEVEL_ERROR) != ALDRIX_OK) {
            return 2;
        }
        // Exit code 3 stands for a queue that did not empty in time, 2 for a write that failed.
        return CLoggerImpl::asyncTaskManager()->waitIdle(std::chrono::seconds(5)) ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    // Released after the child has ended, so the child's line was written without help from the
    // parent's thread.
    hold.release();
    drain();

    std::map<std::string, int> seen;
    for (const auto& line : readLines(path)) {
        // Skips the 10 characters of the marker and leaves the bare text, which is then counted; a
        // parent line written by both processes would show up with a count of 2.
        std::string text = line.substr(line.find("] [ERROR] ") + 10);
        seen[text]++;
        // The child's lines carry its own pid.
        bool fromParent = line.find(" [" + pidText() + "]-[") != std::string::npos;
        EXPECT_EQ(fromParent, text != "child async") << line;
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{
                        {"parent 0", 1}, {"parent 1", 1}, {"parent 2", 1}, {"child async", 1}}));
    auto syncLines = readLines(syncLogger->logFilePath());
    // The child goes on in the file that the parent opened, whose name still carries the parent's
    // pid.
    ASSERT_EQ(syncLines.size(), 1u);
    EXPECT_NE(syncLines[0].find("child sync"), std::string::npos);
}

TEST_F(Logger, ForkWhileAnotherThreadLogsLeavesTheChildALogger) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker ends a child that starts a thread after a threaded parent forked it.
    GTEST_SKIP() << "needs threads in a forked child";
#endif
#if defined(__SANITIZE_ADDRESS__)
    // This toolchain's address sanitizer does not guard its own allocator around fork: a
    // child forked while another thread allocates can hang inside the sanitizer.
    GTEST_SKIP() << "needs a fork-safe allocator";
#endif
    settings("");
    CLoggerImpl* asyncLogger = make();
    ASSERT_EQ(asyncLogger->open("Async", false), ALDRIX_OK);
    CLoggerImpl* syncLogger = make();
    ASSERT_EQ(syncLogger->open("Sync", false), ALDRIX_OK);
    // Has to follow open(), which resets the logger to asynchronous because there is an empty
    // "logger.dat".
    ASSERT_EQ(syncLogger->setParam("is_sync_write", 1), ALDRIX_OK);
    // Written to without pause, so that forks often happen while its file lock is taken;
    // a small cap keeps its file small.
    CLoggerImpl* busyLogger = make();
    ASSERT_EQ(busyLogger->setParam("max_log_file_size", 1), ALDRIX_OK);
    ASSERT_EQ(busyLogger->open("Busy", false), ALDRIX_OK);
    ASSERT_EQ(busyLogger->setParam("is_sync_write", 1), ALDRIX_OK);
    std::atomic<bool> stop{false};
    std::thread busySync([&] {
        while (!stop) {
            busyLogger->write("busy", LOG_LEVEL_ERROR);
        }
    });
    std::thread busyAsync([&] {
        while (!stop) {
            asyncLogger->write("busy", LOG_LEVEL_ERROR);
            // The short pause limits how many lines pile up in this file, which is read in full at
            // the end.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kChildren = 20;
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_EQ(logtest::runInChild(
                      [&] {
                          // Starts with the logger that another thread was probably using at the
                          // moment of the fork. That thread does not exist in the child, so a lock
                          // copied in the taken state would never be freed there and the child
                          // would run into its ten seconds.
                          if (busyLogger->write("child", LOG_LEVEL_ERROR) != ALDRIX_OK ||
                              syncLogger->write("child", LOG_LEVEL_ERROR) != ALDRIX_OK ||
                              asyncLogger->write("child", LOG_LEVEL_ERROR) != ALDRIX_OK) {
                              return 2;
                          }
                          auto* m = CLoggerImpl::asyncTaskManager();
                          if (!m->waitIdle(std::chrono::seconds(5))) {
                              return 3;
                          }
                          // An idle queue is not enough: the child's line may still be in its
                          // buffer, and it must be in the file before the child ends.
                          return asyncLogger->flush() == ALDRIX_OK ? 0 : 4;
                      },
                      std::chrono::seconds(10)),
                  0);
    }
    // Both threads use the loggers and `stop` by reference, so they have to be joined before these
    // go out of scope.
    stop = true;
    busySync.join();
    busyAsync.join();
    drain();
    asyncLogger->flush();
    // busyLogger is left out: a file over its cap is emptied, so its lines cannot be counted.
    for (CLoggerImpl* l : {syncLogger, asyncLogger}) {
        int children = 0;
        for (const auto& line : readLines(l->logFilePath())) {
            children += line.find("] child") != std::string::npos;
        }
        // One line per child: fewer would mean a lost line, more would mean that a child wrote out
        // lines copied from the parent or an earlier state.
        EXPECT_EQ(children, kChildren) << l->logFilePath();
    }
}

// Run as its own process by the test below: writes lines that stay buffered and ends the
// process normally.
TEST(LoggerExitHelper, WritesAndExits) {
    // The variable works as a switch: in an ordinary run of all tests it is not set and the helper
    // skips itself.
    const char* dir = std::getenv("ZQ_LOGGER_EXIT_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "runs only as the child of LinesBufferedAtExitReachTheFile";
    }
    CAldrix* root = CAldrix::instance();
    root->m_loggerDir = std::string(dir) + "/logs/";
    // The parent test has put a "logger.dat" with a flush count of 100 there, so the three lines
    // below are not written by the count.
    CLoggerImpl::overrideSettingsDirectory(dir);
    IAldrixUnknown* unk = nullptr;
    ASSERT_EQ(CLoggerImpl::InternalCreateInstance(&unk), ALDRIX_OK);
    void* p = nullptr;
    ASSERT_EQ(unk->queryInterface("ILogger", &p), ALDRIX_OK);
    // Kept to the end of the process, as the framework keeps its own.
    static ILogger* logger = nullptr;
    // The reference is never released, so no release or close() writes the lines before the
    // process ends.
    logger = static_cast<ILogger*>(p);
    unk->release();
    ASSERT_EQ(logger->open("Exit", false), ALDRIX_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(logger->write("before exit", LOG_LEVEL_ERROR), ALDRIX_OK);
    }
    // Moves the lines out of the queue and into the buffer, so that the end of the process meets
    // buffered lines; queued ones are the subject of QueuesAndExits.
    ASSERT_TRUE(CLoggerImpl::asyncTaskManager()->waitIdle(std::chrono::seconds(10)));
}

// The logger of QueuesAndExits, and a line it writes from an exit handler that runs after
// the logger's own exit drain.
ILogger* g_exitLogger = nullptr;
// Runs at exit even when an assertion has ended the test early; the pointer is then still null and
// nothing is written.
void writeLateLine() {
    if (g_exitLogger != nullptr) {
        g_exitLogger->write("late line", LOG_LEVEL_ERROR);
    }
}

// Run as its own process by the test below: queues lines behind a task that holds the
// manager's thread and ends the process normally while they are still queued; an exit
// handler writes one more line after the logger's exit drain has run.
TEST(LoggerExitHelper, QueuesAndExits) {
    // Needs both variables, so the run that sets only the directory skips this helper.
    const char* dir = std::getenv("ZQ_LOGGER_EXIT_DIR");
    const char* count = std::getenv("ZQ_LOGGER_EXIT_LINES");
    if (dir == nullptr || count == nullptr) {
        GTEST_SKIP() << "runs only as the child of LinesQueuedAtExitReachTheFile";
    }
    // Registered before the first logger registers its exit drain, so it runs after it.
    std::atexit(&writeLateLine);
    CAldrix* root = CAldrix::instance();
    root->m_loggerDir = std::string(dir) + "/logs/";
    CLoggerImpl::overrideSettingsDirectory(dir);
    IAldrixUnknown* unk = nullptr;
    ASSERT_EQ(CLoggerImpl::InternalCreateInstance(&unk), ALDRIX_OK);
    void* p = nullptr;
    ASSERT_EQ(unk->queryInterface("ILogger", &p), ALDRIX_OK);
    ILogger* logger = static_cast<ILogger*>(p);
    unk->release();
    ASSERT_EQ(logger->open("Exit", false), ALDRIX_OK);
    // The gates outlive the test: the held thread still waits on them while the process ends.
    auto* started = new logtest::Gate;
    auto* release = new logtest::Gate;
    CLoggerImpl::asyncTaskManager()->addTask(new logtest::BlockingTask(*started, *release));
    // Once the task has started, the thread is blocked for good, since nothing opens `release`.
    // The lines queued below can then reach the file only through the work done at exit.
    ASSERT_TRUE(started->wait());
    const int n = std::atoi(count);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(logger->write(("queued " + std::to_string(i)).c_str(), LOG_LEVEL_ERROR),
                  ALDRIX_OK);
    }
    g_exitLogger = logger;  // kept to the end of the process, as the framework keeps its own
}

TEST_F(Logger, LinesQueuedAtExitReachTheFile) {
    settings("");
    // From a handful of lines to a long queue; each size gets its own directory, so the files of
    // one run are not counted in the next.
    for (int n : {5, 200, 2000}) {
        SCOPED_TRACE(n);
        const std::string dir = m_tmp.file("exit" + std::to_string(n));
        fs::create_directories(dir);
        zqtest::writeFile(dir + "/logger.dat", "");
        setenv("ZQ_LOGGER_EXIT_DIR", dir.c_str(), 1);
        setenv("ZQ_LOGGER_EXIT_LINES", std::to_string(n).c_str(), 1);
        // Starts this same test program again. "Q*" picks QueuesAndExits and leaves out
        // WritesAndExits, and the child inherits the two variables.
        auto result = zqtest::runProcess(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=LoggerExitHelper.Q*"},
            std::chrono::seconds(30));
        // Cleared before the assertion, so a failed run does not leave them set for later tests in
        // this process.
        unsetenv("ZQ_LOGGER_EXIT_DIR");
        unsetenv("ZQ_LOGGER_EXIT_LINES");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::vector<std::string> lines;
        for (const auto& e : fs::recursive_directory_iterator(dir + "/logs")) {
            if (e.is_regular_file()) {
                auto more = readLines(e.path().string());
                lines.insert(lines.end(), more.begin(), more.end());
            }
        }
        // With n = 5 that is "queued 0" to "queued 4" at index 0 to 4 and the late line at index
        // 5: the line written after the exit drain comes last and is not lost.
        ASSERT_EQ(lines.size(), static_cast<size_t>(n) + 1);
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(lines[i].find("] queued " + std::to_string(i)), std::string::npos)
                << lines[i];
        }
        EXPECT_NE(lines.back().find("] late line"), std::string::npos) << lines.back();
    }
}

TEST_F(Logger, CallersThatOutpaceTheWriterLoseNoLine) {
    settings("");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    const std::string path = logger->logFilePath();
    // The task thread is held for the whole flood: a queue of 4 KiB fills at once, and the
    // callers must get on without it.
    CLoggerImpl::overrideQueueCapacity(4096);
    TaskThreadHold hold;
    ASSERT_TRUE(hold.held());
    // 8000 lines with at least five characters of text each are 40000 bytes or more, about ten
    // times the capacity.
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([logger, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "w" + std::to_string(t) + " n" + std::to_string(i);
                EXPECT_EQ(logger->write(text.c_str(), LOG_LEVEL_ERROR), ALDRIX_OK);
            }
        });
    }
    // The joins come before the thread is released, so a caller that waited for it to make room in
    // the queue would hang the test here.
    for (auto& th : threads) {
        th.join();
    }
    hold.release();
    // The capacity is set for the class and not for this logger, so it must not stay at 4096 for
    // the tests that follow.
    CLoggerImpl::overrideQueueCapacity(0);
    drain();
    ASSERT_EQ(logger->flush(), ALDRIX_OK);

    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, n = -1;
        const size_t at = line.find("] [ERROR] w");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + at + 10, "w%d n%d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // The order of each thread's lines has to hold even when the queue is full and the task
        // thread is not the one that makes progress.
        EXPECT_EQ(n, next[t]++) << line;
    }
}

TEST_F(Logger, CloseWritesTheLinesQueuedBeforeIt) {
    // 50 lines stay far below a count of 1000, so the count cannot be what writes them.
    settings("max_logcount_to_flush=1000\n");
    CLoggerImpl* logger = make();
    ASSERT_EQ(logger->open("Mod", false), ALDRIX_OK);
    const std::string path = logger->logFilePath();
    TaskThreadHold hold;
    ASSERT_TRUE(hold.held());
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(logger->write(("queued " + std::to_string(i)).c_str(), LOG_LEVEL_ERROR),
                  ALDRIX_OK);
    }
    ASSERT_EQ(logger->close(), ALDRIX_OK);
    // Still held: the close itself wrote them.
    auto lines = readLines(path);
    // The file was read before this release, so the task thread cannot have added anything to what
    // is checked below.
    hold.release();
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_NE(lines.back().find("] queued 49"), std::string::npos);
}

TEST_F(Logger, CleanUpLeavesFilesOfLiveLoggersAlone) {
    // A count of two: every file but the newest is deleted unless a logger still writes it.
    settings("is_sync_write=1\nmax_log_file_count=2\n");
    // An empty file of this process's live logger (another process's clean-up runs below).
    CLoggerImpl* mine = make();
    // Nothing has been written yet, so this file is empty, and an empty log is normally the first
    // thing a clean-up removes.
    ASSERT_EQ(mine->open("Shared", false), ALDRIX_OK);
    const std::string myPath = mine->logFilePath();
    const std::string dir = fs::path(myPath).parent_path().string();

    // Files named after a process that has ended: one locked by a logger that lives on in
    // another process (say a forked child), the oldest of all; the others not, one empty.
    pid_t gone = fork();
    // _exit() ends the child without running exit handlers or writing out buffers copied from this
    // process.
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    // A child that has ended keeps its pid until it is waited for; only after this does the pid in
    // the file names belong to no process.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string lockedPath = dir + "/test_log_Shared_old_" + std::to_string(gone) + ".log";
    const std::string deadPath = dir + "/test_log_Shared_dead_" + std::to_string(gone) + ".log";
    const std::string olderPath = dir + "/test_log_Shared_older_" + std::to_string(gone) + ".log";
    const std::string newestPath = dir + "/test_log_Shared_newest_" + std::to_string(gone) + ".log";
    zqtest::writeFile(lockedPath, "still written\n");
    zqtest::writeFile(deadPath, "");
    zqtest::writeFile(olderPath, "done\n");
    zqtest::writeFile(newestPath, "done\n");
    const auto now = fs::file_time_type::clock::now();
    // The locked file is made the oldest, so by age alone it would be the first to go.
    fs::last_write_time(lockedPath, now - std::chrono::hours(3));
    fs::last_write_time(olderPath, now - std::chrono::hours(2));
    fs::last_write_time(newestPath, now - std::chrono::hours(1));
    int lockedFd = ::open(lockedPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockedFd, 0);
    // The lock belongs to this opening of the file and stays in force until it is closed, so
    // another process that opens the file and asks for an exclusive lock is refused.
    ASSERT_EQ(flock(lockedFd, LOCK_SH), 0);

    // A second process opens a logger of the same module: its clean-up runs over them all.
    EXPECT_EQ(logtest::runInChild([] {
                  IAldrixUnknown* unk = nullptr;
                  if (CLoggerImpl::InternalCreateInstance(&unk) != ALDRIX_OK) {
                      return 2;
                  }
                  void* p = nullptr;
                  unk->queryInterface("ILogger", &p);
                  unk->release();
                  auto* other = static_cast<ILogger*>(p);
                  // The clean-up is part of open(), so nothing needs to be written. The child's
                  // own file carries its own pid and takes the first of the two places.
                  ErrorCode rc = other->open("Shared", false);
                  other->release();
                  return rc == ALDRIX_OK ? 0 : 3;
              }),
              0);
    ::close(lockedFd);
    EXPECT_TRUE(fs::exists(lockedPath));
    // The clean-up itself still works.
    EXPECT_FALSE(fs::exists(deadPath));
    // The child's file and the newest one fill the limit of two. This one is next in age and is
    // neither empty nor locked.
    EXPECT_FALSE(fs::exists(olderPath));
    EXPECT_TRUE(fs::exists(newestPath));

    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(mine->write("mine", LOG_LEVEL_ERROR), ALDRIX_OK);
    }
    // Had the file been deleted while `mine` was open, writes to the old descriptor would still
    // succeed, but their lines would be in a file without a name.
    ASSERT_TRUE(fs::exists(myPath));
    EXPECT_EQ(readLines(myPath).size(), 100u);
}

TEST_F(Logger, LinesBufferedAtExitReachTheFile) {
    settings("max_logcount_to_flush=100\n");
    setenv("ZQ_LOGGER_EXIT_DIR", m_tmp.file("exe").c_str(), 1);
    // The filter matches both helpers, but ZQ_LOGGER_EXIT_LINES is not set here, so QueuesAndExits
    // skips itself and adds no lines.
    auto result = zqtest::runProcess(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=LoggerExitHelper.*"},
        std::chrono::seconds(30));
    unsetenv("ZQ_LOGGER_EXIT_DIR");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    size_t lines = 0;
    for (const auto& e : fs::recursive_directory_iterator(m_tmp.file("exe/logs"))) {
        if (e.is_regular_file()) {
            lines += readLines(e.path().string()).size();
        }
    }
    // Three lines are below the flush count of 100 and the helper never flushes, so the end of the
    // process must have written them.
    EXPECT_EQ(lines, 3u);
}

TEST_F(Logger, PackageCreatesANewLoggerForEveryRequest) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(user->createAldrixInterface("log.ILogger", &a), ALDRIX_OK);
    ASSERT_EQ(user->createAldrixInterface("log.ILogger", &b), ALDRIX_OK);
    EXPECT_NE(a, b);
    void* q = nullptr;
    auto* la = static_cast<ILogger*>(a);
    // The short name "ILogger" leads to the same object as "log.ILogger", and success adds a
    // reference, which the release() below returns.
    EXPECT_EQ(la->queryInterface("ILogger", &q), ALDRIX_OK);
    EXPECT_EQ(q, a);
    la->release();
    // A refused request must not add a reference; otherwise the final release() of this logger
    // would not return 0.
    EXPECT_EQ(la->queryInterface("log.ISomething", &q), ERR_NO_INTERFACE);
    void* c = nullptr;
    EXPECT_EQ(user->createAldrixInterface("log.IOther", &c), ERR_NO_INTERFACE);
    EXPECT_EQ(la->release(), 0u);
    // Still alive after the first logger is gone, so the two share neither object nor reference
    // count.
    EXPECT_EQ(static_cast<ILogger*>(b)->release(), 0u);
}

}  // namespace
}  // namespace log
}  // namespace Aldrix
