// Libraries opened by absolute path, refused without the maker's signature, and never
// exchanged for another file between the check and the load.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "OsTestSupport.h"
#include "packages/os/CLoaderImpl.h"

namespace Aldrix {
namespace os {
namespace loader {
namespace {

using test::copyFile;

typedef const char* (*OriginFn)();

std::string originOf(void* handle) {
    auto fn = reinterpret_cast<OriginFn>(::dlsym(handle, "loaderFixtureOrigin"));
    return fn != nullptr ? fn() : std::string("(no symbol)");
}

struct Loaded {
    void* handle;
    ErrorCode rc;
};

Loaded loadA(const std::string& path, bool verify) {
    ErrorCode rc = 0x1234;
    void* h = CLoaderImpl::instance()->loadByPathA(nullptr, path.c_str(), verify, &rc);
    return Loaded{h, rc};
}

class Loader : public ::testing::Test {
protected:
    void TearDown() override {
        for (void* h : m_handles) {
            ::dlclose(h);
        }
    }
    // Loads and remembers the handle for closing.
    Loaded load(const std::string& path, bool verify) {
        Loaded l = loadA(path, verify);
        if (l.handle != nullptr) {
            m_handles.push_back(l.handle);
        }
        return l;
    }
    std::string copyIn(const std::string& from, const std::string& name) {
        const std::string to = m_dir.file(name);
        copyFile(from, to, 0644);
        return to;
    }

    zqtest::TempDir m_dir;
    std::vector<void*> m_handles;
};

TEST_F(Loader, RefusesBadPathsBeforeOpeningAnything) {
    struct Case {
        const char* path;
        bool verify;
        ErrorCode rc;
    };
    const Case cases[] = {
        {nullptr, false, ERR_INVALID_ARG},
        {"", true, ERR_INVALID_ARG},
        {"loader_fixture.dylib", false, ERR_NOT_ABSOLUTE},
        {"./loader_fixture.dylib", true, ERR_NOT_ABSOLUTE},
        {"~user/loader_fixture.dylib", false, ERR_NOT_ABSOLUTE},
    };
    for (const Case& c : cases) {
        ErrorCode rc = 0x1234;
        EXPECT_EQ(CLoaderImpl::instance()->loadByPathA(nullptr, c.path, c.verify, &rc), nullptr);
        EXPECT_EQ(rc, c.rc) << (c.path ? c.path : "(null)");
    }
    ErrorCode rc = 0x1234;
    EXPECT_EQ(CLoaderImpl::instance()->loadByPathW(nullptr, L"lib/x.dylib", false, &rc), nullptr);
    EXPECT_EQ(rc, ERR_NOT_ABSOLUTE);
    EXPECT_EQ(CLoaderImpl::instance()->loadByPathW(nullptr, L"", false, &rc), nullptr);
    EXPECT_EQ(rc, ERR_INVALID_ARG);
    EXPECT_EQ(CLoaderImpl::instance()->loadByPathA(nullptr, nullptr, false, nullptr), nullptr);
}

TEST_F(Loader, VerificationRefusesWhatTheMakerDidNotSign) {
    const std::string unsignedLib =
        copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_UNSIGNED"), "unsigned.dylib");
    const std::string text = m_dir.file("text.dylib");
    zqtest::writeFile(text, "not a library");
    const std::string missing = m_dir.file("missing.dylib");

    EXPECT_EQ(load(unsignedLib, true).rc, ERR_NOT_SIGNED);
    EXPECT_EQ(load(text, true).rc, ERR_NOT_SIGNED);
    // The trust test answers no for a missing file: the dynamic linker is never asked.
    EXPECT_EQ(load(missing, true).rc, ERR_NOT_SIGNED);
    EXPECT_EQ(load(m_dir.path(), true).rc, ERR_NOT_SIGNED);
    if (ZQ_OUTSIDER_SIGNED) {
        // Somebody else's certificate under the pinned root; and names that read as identity
        // one up to a NUL.
        for (const char* fixture :
             {"ZQ_FIXTURE_LIB_OUTSIDER", "ZQ_FIXTURE_LIB_NUL_UTF8", "ZQ_FIXTURE_LIB_NUL_BMP"}) {
            const std::string other =
                copyIn(zqtest::testPath(fixture), std::string(fixture) + ".dylib");
            EXPECT_EQ(load(other, true).rc, ERR_NOT_SIGNED) << fixture;
            Loaded l = load(other, false);
            ASSERT_NE(l.handle, nullptr) << fixture;
            EXPECT_EQ(l.rc, ALDRIX_OK);
        }
    }

    // Without verification the same unsigned file loads; what is not a library does not.
    Loaded l = load(unsignedLib, false);
    ASSERT_NE(l.handle, nullptr);
    EXPECT_EQ(l.rc, ALDRIX_OK);
    EXPECT_EQ(originOf(l.handle), "genuine");
    EXPECT_EQ(load(text, false).rc, ERR_DLOPEN);
    EXPECT_EQ(load(missing, false).rc, ERR_DLOPEN);
}

TEST_F(Loader, SignedLibraryLoadsAndResolvesItsSymbols) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "signed.dylib");
    Loaded l = load(lib, true);
    ASSERT_NE(l.handle, nullptr);
    EXPECT_EQ(l.rc, ALDRIX_OK);

    CLoaderImpl* loader = CLoaderImpl::instance();
    ErrorCode err = 0x1234;
    auto fn = reinterpret_cast<OriginFn>(
        loader->getFuncAddress(nullptr, l.handle, "loaderFixtureOrigin", &err));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(std::string(fn()), "genuine");
    EXPECT_EQ(err, 0x1234u);  // success leaves the holder alone
    EXPECT_EQ(loader->getFuncAddress(nullptr, l.handle, "notExported", &err), nullptr);
    EXPECT_EQ(err, 0x1234u);  // so does a missing symbol
    EXPECT_EQ(loader->getFuncAddress(nullptr, l.handle, "", &err), nullptr);
    EXPECT_EQ(err, ERR_INVALID_ARG);
    void* none = nullptr;
    err = 0x1234;
    EXPECT_EQ(loader->getFuncAddress(nullptr, none, "loaderFixtureOrigin", &err), nullptr);
    EXPECT_EQ(err, ERR_INVALID_ARG);

    // Loading the same file again, verified or not and in either form, gives the same library.
    Loaded again = load(lib, true);
    EXPECT_EQ(again.handle, l.handle);
    EXPECT_EQ(again.rc, ALDRIX_OK);
    EXPECT_EQ(load(lib, false).handle, l.handle);
    ErrorCode wrc = 0x1234;
    const std::wstring wlib(lib.begin(), lib.end());
    void* wide = loader->loadByPathW(nullptr, wlib.c_str(), true, &wrc);
    if (wide != nullptr) {
        m_handles.push_back(wide);
    }
    EXPECT_EQ(wide, l.handle);
    EXPECT_EQ(wrc, ALDRIX_OK);
}

TEST_F(Loader, AVerifiedLibraryKeepsItsPathAndIsLoadedOncePerProcess) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "kept.dylib");
    Loaded l = load(lib, true);
    ASSERT_NE(l.handle, nullptr);
    // Its origin is its directory, so dependencies found through $ORIGIN load beside it.
    char origin[4096] = {};
    ASSERT_EQ(::dlinfo(l.handle, RTLD_DI_ORIGIN, origin), 0);
    EXPECT_EQ(std::string(origin), m_dir.path());

    // An update replaces the file (same signed bytes, a new inode): the next verified load
    // gives the library already loaded, not a second copy.
    const std::string fresh = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "kept.new");
    ASSERT_EQ(std::rename(fresh.c_str(), lib.c_str()), 0);
    Loaded again = load(lib, true);
    EXPECT_EQ(again.rc, ALDRIX_OK);
    EXPECT_EQ(again.handle, l.handle);
}

// A verified library whose handles were all closed and whose file was removed must not lend
// its place among the verified files to another file that would get the same inode number.
TEST_F(Loader, AFileOnTheInodeOfAClosedVerifiedLibraryIsNotTakenForIt) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "closed.dylib");
    Loaded first = loadA(lib, true);
    ASSERT_NE(first.handle, nullptr);
    struct stat verified {};
    ASSERT_EQ(::stat(lib.c_str(), &verified), 0);
    ::dlclose(first.handle);
    ASSERT_EQ(::unlink(lib.c_str()), 0);

    // Files made now are given freed inode numbers first; the verified one is not free.
    for (int i = 0; i < 64; ++i) {
        const std::string candidate = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_IMPOSTOR"),
                                             "candidate" + std::to_string(i) + ".dylib");
        struct stat made {};
        ASSERT_EQ(::stat(candidate.c_str(), &made), 0);
        if (made.st_dev == verified.st_dev && made.st_ino == verified.st_ino) {
            ADD_FAILURE() << "the inode number of a verified library passed to another file";
            // Loaded without a check, it must still fail one.
            ASSERT_NE(load(candidate, false).handle, nullptr);
            EXPECT_EQ(load(candidate, true).rc, ERR_NOT_SIGNED);
            break;
        }
    }
}

// The verified list keeps one descriptor for each verified file, however often the library is
// unloaded and loaded again (an engine retried, a plug-in started anew).
TEST_F(Loader, ReloadingAVerifiedLibraryHoldsNoFurtherDescriptors) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "reloaded.dylib");
    const auto openDescriptors = [] {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++n;
        }
        return n;
    };
    Loaded first = loadA(lib, true);
    ASSERT_NE(first.handle, nullptr);
    ::dlclose(first.handle);
    const size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        Loaded again = loadA(lib, true);
        ASSERT_EQ(again.rc, ALDRIX_OK);
        ::dlclose(again.handle);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Loader, LibrariesInPlacesOthersCanWriteAreRefused) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    struct Case {
        const char* what;
        mode_t dirMode;
        mode_t fileMode;
        bool foreignOwner;
    };
    const Case cases[] = {
        {"directory writable by others", 0777, 0644, false},
        {"directory writable by the group", 0775, 0644, false},
        {"file writable by others", 0755, 0666, false},
        {"file of another user", 0755, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreignOwner && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        zqtest::TempDir dir;
        const std::string lib = dir.file("placed.dylib");
        copyFile(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), lib, c.fileMode);
        ASSERT_EQ(::chmod(lib.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.dirMode), 0);
        if (c.foreignOwner) {
            ASSERT_EQ(::chown(lib.c_str(), 65534, 65534), 0);
        }
        Loaded l = load(lib, true);
        EXPECT_EQ(l.handle, nullptr);
        EXPECT_EQ(l.rc, ERR_NOT_SIGNED);
    }
}

// Every directory above a library counts, up to "/" and through links: one that somebody
// else can change lets them exchange the library's directory between the check and the load.
TEST_F(Loader, EveryDirectoryAboveTheLibraryCounts) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const bool root = ::geteuid() == 0;
    auto dir = [](const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        if (owner != ::geteuid()) {
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        }
    };
    struct Case {
        const char* what;
        bool needsRoot;
        bool loads;
        // Makes the directories below `top` and answers where the library goes and the
        // path it is loaded by.
        std::function<std::pair<std::string, std::string>(const std::string& top)> place;
    };
    const Case cases[] = {
        {"our own directories below the sticky /tmp", false, true,
         [&](const std::string& t) {
             dir(t + "/a", 0755);
             return std::make_pair(t + "/a/lib.dylib", t + "/a/lib.dylib");
         }},
        {"a directory above writable by others", false, false,
         [&](const std::string& t) {
             dir(t + "/open", 0777);
             dir(t + "/open/lib", 0755);
             return std::make_pair(t + "/open/lib/lib.dylib", t + "/open/lib/lib.dylib");
         }},
        {"a directory above writable by its group", false, false,
         [&](const std::string& t) {
             dir(t + "/group", 0775);
             dir(t + "/group/lib", 0755);
             return std::make_pair(t + "/group/lib/lib.dylib", t + "/group/lib/lib.dylib");
         }},
        {"a sticky directory above, the entry taken ours", false, true,
         [&](const std::string& t) {
             dir(t + "/sticky", 01777);
             dir(t + "/sticky/mine", 0755);
             return std::make_pair(t + "/sticky/mine/lib.dylib", t + "/sticky/mine/lib.dylib");
         }},
        {"a sticky directory above, the entry taken another user's", true, false,
         [&](const std::string& t) {
             dir(t + "/sticky", 01777);
             dir(t + "/sticky/theirs", 0755, 65534);
             return std::make_pair(t + "/sticky/theirs/lib.dylib", t + "/sticky/theirs/lib.dylib");
         }},
        {"a directory above of another user", true, false,
         [&](const std::string& t) {
             dir(t + "/theirs", 0755, 65534);
             dir(t + "/theirs/lib", 0755);
             return std::make_pair(t + "/theirs/lib/lib.dylib", t + "/theirs/lib/lib.dylib");
         }},
        {"a link on the way into a directory others can write", false, false,
         [&](const std::string& t) {
             dir(t + "/open", 0777);
             dir(t + "/open/real", 0755);
             dir(t + "/safe", 0755);
             EXPECT_EQ(::symlink("../open/real", (t + "/safe/link").c_str()), 0);
             return std::make_pair(t + "/open/real/lib.dylib", t + "/safe/link/lib.dylib");
         }},
        {"a link on the way between our own directories", false, true,
         [&](const std::string& t) {
             dir(t + "/real", 0755);
             EXPECT_EQ(::symlink((t + "/real").c_str(), (t + "/link").c_str()), 0);
             return std::make_pair(t + "/real/lib.dylib", t + "/link/lib.dylib");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;  // only root can give a directory away
        }
        zqtest::TempDir top;
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        const std::pair<std::string, std::string> where = c.place(top.path());
        copyFile(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), where.first, 0644);
        Loaded l = load(where.second, true);
        EXPECT_EQ(l.handle != nullptr, c.loads);
        EXPECT_EQ(l.rc, c.loads ? ALDRIX_OK : ERR_NOT_SIGNED);
    }
}

// The race the rule closes: somebody who may write a directory above the library exchanges
// the library's directory with one of their own (renameat2 RENAME_EXCHANGE) while the agent
// loads it. The impostor's constructor runs the moment the impostor is mapped, so refusing
// it after the load comes too late: it must never be mapped at all.
TEST_F(Loader, ExchangedDirectoriesNeverRunAnUncheckedConstructor) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const std::string open = m_dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string lib = open + "/lib";
    const std::string evil = open + "/evil";
    for (const std::string& d : {lib, evil}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    }
    copyFile(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), lib + "/plugin.dylib", 0644);
    copyFile(zqtest::testPath("ZQ_FIXTURE_LIB_IMPOSTOR"), evil + "/plugin.dylib", 0644);
    const std::string mark = m_dir.file("constructor-ran");
    ASSERT_EQ(::setenv("ZQ_FIXTURE_LOAD_MARK", mark.c_str(), 1), 0);

    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(2);
        }
        for (;;) {
            if (::renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) != 0) {
                ::_exit(3);
            }
        }
    }
    ASSERT_GT(swapper, 0);
    int loaded = 0;
    for (int i = 0; i < 1000; ++i) {
        Loaded l = loadA(lib + "/plugin.dylib", true);
        if (l.handle != nullptr) {
            ++loaded;
            ::dlclose(l.handle);
        }
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped early: " << status;
    ::unsetenv("ZQ_FIXTURE_LOAD_MARK");
    EXPECT_FALSE(test::exists(mark)) << zqtest::readFile(mark).size() << " impostor loads";
    // A place others can change is refused outright.
    EXPECT_EQ(loaded, 0);
}

// Replaces the file at the path after the check, as somebody who can write the directory
// could: what was checked must be what is loaded.
std::string g_impostorCopy;
void swapInImpostor(const char* path) {
    ASSERT_EQ(std::rename(g_impostorCopy.c_str(), path), 0);
}

TEST_F(Loader, AFileSwappedAfterTheCheckIsNeverLoaded) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "plugin.dylib");
    g_impostorCopy = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_IMPOSTOR"), "impostor.dylib");
    CLoaderImpl swapping(&swapInImpostor);
    Loaded l{nullptr, 0x1234};
    l.handle = swapping.loadByPathA(nullptr, lib.c_str(), true, &l.rc);
    if (l.handle != nullptr) {
        m_handles.push_back(l.handle);
    }
    // The path no longer names the checked file: nothing is loaded.
    EXPECT_EQ(l.handle, nullptr);
    EXPECT_EQ(l.rc, ERR_NOT_SIGNED);

    // The path now holds the unsigned impostor: refused verified, loaded only when asked
    // for without verification.
    EXPECT_EQ(load(lib, true).rc, ERR_NOT_SIGNED);
    Loaded plain = load(lib, false);
    ASSERT_NE(plain.handle, nullptr);
    EXPECT_EQ(originOf(plain.handle), "impostor");
    // Found loaded under its path, it is still refused where verification is asked for.
    EXPECT_EQ(load(lib, true).rc, ERR_NOT_SIGNED);
}

TEST_F(Loader, ADescriptorNameLeftBehindByAnotherLoaderIsNotReused) {
    ZQ_REQUIRE_SIGNED_FIXTURES();
    // Another loader in the process loaded a library by its descriptor's name and closed the
    // descriptor: the dynamic linker still answers that name with the other library.
    const std::string impostor = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_IMPOSTOR"), "other.dylib");
    const int fd = ::open(impostor.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* other = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_LAZY);
    ASSERT_NE(other, nullptr);
    m_handles.push_back(other);
    ::close(fd);

    const std::string lib = copyIn(zqtest::testPath("ZQ_FIXTURE_LIB_SIGNED"), "mine.dylib");
    Loaded l = load(lib, true);
    ASSERT_NE(l.handle, nullptr);
    EXPECT_NE(l.handle, other);
    EXPECT_EQ(originOf(l.handle), "genuine");
}

TEST_F(Loader, ReachableThroughThePackage) {
    auto* loader = test::createThrough<ILoader>("os.ILoader");
    ASSERT_EQ(loader, static_cast<ILoader*>(CLoaderImpl::instance()));
    ErrorCode rc = 0;
    EXPECT_EQ(loader->loadByPathA(test::testUser(), "relative.dylib", false, &rc), nullptr);
    EXPECT_EQ(rc, ERR_NOT_ABSOLUTE);
    EXPECT_EQ(loader->release(), kSingletonRefCount);
}

}  // namespace
}  // namespace loader
}  // namespace os
}  // namespace Aldrix
