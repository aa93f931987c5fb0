// The bounded directory walk over small trees built in temp directories.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "system/direnum.h"
#include "system/osinfo.h"
#include "system/platform/linux/hostpaths_linux.h"
#include "system/userinfo_internal.h"

namespace {

using Aldrix::EnumControl;
using namespace sys;

struct Seen {
    std::string rel;  // path relative to the walk's base, "." for the base itself
    std::string name;
    int32_t kind;
    unsigned depth;
    size_t count;
    ErrorCode error;
    int64_t device;
    uint64_t inode;
};

struct Walk {
    ErrorCode result = 0;
    std::vector<Seen> seen;

    std::multiset<std::string> rels() const {
        std::multiset<std::string> out;
        for (const Seen& s : seen) {
            out.insert(s.rel);
        }
        return out;
    }
    const Seen* find(const std::string& rel) const {
        for (const Seen& s : seen) {
            if (s.rel == rel) {
                return &s;
            }
        }
        return nullptr;
    }
};

using Answer = std::function<EnumControl(const Seen&)>;

Walk walk(const std::string& base, const std::string& root, uint64_t flags, uint32_t depth = 0,
          size_t count = 0, const Answer& answer = Answer()) {
    Walk w;
    w.result = enumDir(
        root.c_str(),
        [&](const FileStatus& st, unsigned d, size_t n) {
            std::string path = st.path;
            std::string rel = path == base ? "."
                              : path.compare(0, base.size() + 1, base + "/") == 0
                                  ? path.substr(base.size() + 1)
                                  : path;
            w.seen.push_back({rel, st.name, st.kind, d, n, st.error, st.device, st.inode});
            return answer ? answer(w.seen.back()) : Aldrix::EnumControl_Continue;
        },
        flags, depth, count);
    return w;
}

Walk walk(const std::string& root, uint64_t flags, uint32_t depth = 0, size_t count = 0,
          const Answer& answer = Answer()) {
    return walk(root, root, flags, depth, count, answer);
}

void mkdirs(const std::string& path) {
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
}

void touch(const std::string& path) {
    zqtest::writeFile(path, "x");
}

void symlinkTo(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Runs `body` in a forked child (single-threaded, so it may change its namespaces or user)
// and hands back what it printed; "SKIP:" starts the text of a child that could not set up.
std::string runInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "SKIP: pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            out = "FAIL: child timed out";
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

std::string describe(const Walk& w) {
    std::ostringstream out;
    out << "result " << w.result << "\n";
    std::vector<std::string> lines;
    for (const Seen& s : w.seen) {
        lines.push_back(s.rel + " " + std::to_string(s.kind) + " " + std::to_string(s.error));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) {
        out << l << "\n";
    }
    return out.str();
}

// root/
//   a/ a1  b/ b1
//   f   l -> f   fifo   sock
class DirWalk : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_dir.file("root");
        mkdirs(m_root + "/a/b");
        touch(m_root + "/a/a1");
        touch(m_root + "/a/b/b1");
        touch(m_root + "/f");
        symlinkTo("f", m_root + "/l");
        ASSERT_EQ(mkfifo((m_root + "/fifo").c_str(), 0600), 0);
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock = m_root + "/sock";
        ASSERT_LT(sock.size(), sizeof(addr.sun_path));
        std::strcpy(addr.sun_path, sock.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(s);
    }

    zqtest::TempDir m_dir;
    std::string m_root;
};

TEST_F(DirWalk, FlagsChooseKinds) {
    using Set = std::multiset<std::string>;
    const struct {
        uint64_t flags;
        Set expected;
    } cases[] = {
        {ENUM_DIR_DIRECTORIES, {".", "a", "a/b"}},
        {ENUM_DIR_FILES, {"a/a1", "a/b/b1", "f", "l"}},
        {ENUM_DIR_FILES | ENUM_DIR_NO_LINKS, {"a/a1", "a/b/b1", "f"}},
        {ENUM_DIR_LINKS, {"l"}},
        {ENUM_DIR_LINKS | ENUM_DIR_NO_LINKS, {}},
        {ENUM_DIR_FIFOS, {"fifo"}},
        {ENUM_DIR_SOCKETS, {"sock"}},
        {ENUM_DIR_FILES | ENUM_DIR_FOLLOW_LINKS, {"a/a1", "a/b/b1", "f", "l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const Walk w = walk(m_root, c.flags);
        EXPECT_EQ(w.result, 0u);
        EXPECT_EQ(w.rels(), c.expected);
    }

    // Kinds, depths, counts and the facts of each record.
    const Walk all = walk(m_root, 0x3F);
    ASSERT_EQ(all.result, 0u);
    const std::map<std::string, std::pair<int32_t, unsigned>> kinds = {
        {".", {FileKind_Directory, 0}},    {"a", {FileKind_Directory, 1}},
        {"a/b", {FileKind_Directory, 2}},  {"a/a1", {FileKind_Regular, 2}},
        {"a/b/b1", {FileKind_Regular, 3}}, {"f", {FileKind_Regular, 1}},
        {"l", {FileKind_SymLink, 1}},      {"fifo", {FileKind_Fifo, 1}},
        {"sock", {FileKind_Socket, 1}},
    };
    ASSERT_EQ(all.seen.size(), kinds.size());
    for (size_t i = 0; i < all.seen.size(); ++i) {
        const Seen& s = all.seen[i];
        SCOPED_TRACE(s.rel);
        ASSERT_EQ(kinds.count(s.rel), 1u);
        EXPECT_EQ(s.kind, kinds.at(s.rel).first);
        EXPECT_EQ(s.depth, kinds.at(s.rel).second);
        EXPECT_EQ(s.count, i + 1);
        EXPECT_EQ(s.error, 0u);
        struct stat st {};
        ASSERT_EQ(lstat((m_root + "/" + s.rel).c_str(), &st), 0);
        EXPECT_EQ(s.inode, static_cast<uint64_t>(st.st_ino));
        EXPECT_EQ(s.device, static_cast<int64_t>(st.st_dev));
        EXPECT_EQ(s.name, s.rel == "." ? "root" : s.rel.substr(s.rel.rfind('/') + 1));
    }
    // A directory comes before its contents.
    auto pos = [&](const std::string& rel) {
        for (size_t i = 0; i < all.seen.size(); ++i) {
            if (all.seen[i].rel == rel) {
                return i;
            }
        }
        return all.seen.size();
    };
    EXPECT_EQ(pos("."), 0u);
    EXPECT_LT(pos("a"), pos("a/a1"));
    EXPECT_LT(pos("a/b"), pos("a/b/b1"));

    // Followed, the link is described by its target.
    const Walk followed = walk(m_root, ENUM_DIR_FILES | ENUM_DIR_FOLLOW_LINKS);
    ASSERT_NE(followed.find("l"), nullptr);
    EXPECT_EQ(followed.find("l")->kind, FileKind_Regular);
    EXPECT_EQ(followed.find("l")->inode, followed.find("f")->inode);

    // Following links and handing them out cannot go together.
    const Walk refused = walk(m_root, ENUM_DIR_FOLLOW_LINKS | ENUM_DIR_LINKS | ENUM_DIR_FILES);
    EXPECT_EQ(refused.result, Aldrix::ERR_INVALID_ARG);
    EXPECT_TRUE(refused.seen.empty());

    // A trailing '/' on the root changes nothing.
    EXPECT_EQ(walk(m_root, m_root + "//", ENUM_DIR_DIRECTORIES).rels(), Set({".", "a", "a/b"}));
}

TEST_F(DirWalk, DepthAndCountLimits) {
    using Set = std::multiset<std::string>;
    const uint64_t dirsAndFiles = ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES | ENUM_DIR_NO_LINKS;
    EXPECT_EQ(walk(m_root, dirsAndFiles, 1).rels(), Set({".", "a", "f"}));
    EXPECT_EQ(walk(m_root, dirsAndFiles, 2).rels(), Set({".", "a", "f", "a/a1", "a/b"}));
    EXPECT_EQ(walk(m_root, dirsAndFiles, 3).rels().size(), 6u);

    // The count limit includes the root and ends the walk with success.
    for (size_t limit : {1u, 3u, 5u}) {
        const Walk w = walk(m_root, dirsAndFiles, 0, limit);
        EXPECT_EQ(w.result, 0u);
        ASSERT_EQ(w.seen.size(), limit);
        EXPECT_EQ(w.seen.front().rel, ".");
        EXPECT_EQ(w.seen.back().count, limit);
    }
}

TEST_F(DirWalk, CallerControlsTheWalk) {
    // s holds several files and sits beside t; answering Skip for the first file of s ends
    // s's listing only.
    for (int i = 0; i < 5; ++i) {
        touch(m_root + "/a/s/x" + std::to_string(i));
    }
    touch(m_root + "/a/t/y");
    const uint64_t flags = ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES | ENUM_DIR_NO_LINKS;
    const Walk full = walk(m_root, flags);

    Walk w = walk(m_root, flags, 0, 0, [](const Seen& s) {
        return s.rel.compare(0, 4, "a/s/") == 0 ? Aldrix::EnumControl_Skip
                                                : Aldrix::EnumControl_Continue;
    });
    EXPECT_EQ(w.result, 0u);
    size_t inS = 0;
    for (const Seen& s : w.seen) {
        inS += s.rel.compare(0, 4, "a/s/") == 0 ? 1 : 0;
    }
    EXPECT_EQ(inS, 1u);
    EXPECT_NE(w.find("a/t/y"), nullptr);
    EXPECT_NE(w.find("f"), nullptr);
    EXPECT_NE(w.find("a/b/b1"), nullptr);

    // Skip on a directory: it is not entered, and its siblings listed after it are dropped.
    w = walk(m_root, flags, 0, 0, [](const Seen& s) {
        return s.rel == "a" ? Aldrix::EnumControl_Skip : Aldrix::EnumControl_Continue;
    });
    EXPECT_EQ(w.result, 0u);
    EXPECT_EQ(w.find("a/a1"), nullptr);
    EXPECT_LT(w.seen.size(), full.seen.size());

    // Below the root, any answer other than Skip and Stop enters a directory.
    w = walk(m_root, flags, 0, 0,
             [](const Seen& s) { return static_cast<EnumControl>(s.depth == 0 ? 0 : 7); });
    EXPECT_EQ(w.rels(), full.rels());

    // Stop ends everything at once.
    w = walk(m_root, flags, 0, 0, [](const Seen& s) {
        return s.count == 3 ? Aldrix::EnumControl_Stop : Aldrix::EnumControl_Continue;
    });
    EXPECT_EQ(w.result, 0u);
    EXPECT_EQ(w.seen.size(), 3u);

    // The root answered with anything but 0 ends the walk before it starts.
    for (int answer : {1, 2, 7}) {
        w = walk(m_root, flags, 0, 0,
                 [answer](const Seen&) { return static_cast<EnumControl>(answer); });
        EXPECT_EQ(w.result, 0u);
        EXPECT_EQ(w.seen.size(), 1u);
    }
}

TEST_F(DirWalk, RootFailures) {
    const std::string missing = m_dir.file("missing");
    Walk w = walk(missing, ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES);
    EXPECT_EQ(w.result, static_cast<ErrorCode>(ENOENT));
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].rel, ".");
    EXPECT_EQ(w.seen[0].kind, FileKind_Directory);
    EXPECT_EQ(w.seen[0].error, static_cast<ErrorCode>(ENOENT));
    EXPECT_EQ(w.seen[0].depth, 0u);
    EXPECT_EQ(w.seen[0].count, 1u);

    w = walk(missing, ENUM_DIR_FILES);
    EXPECT_EQ(w.result, static_cast<ErrorCode>(ENOENT));
    EXPECT_TRUE(w.seen.empty());

    // A file as root: handed out with the open error, which is also the result unless the
    // caller answered otherwise.
    const std::string file = m_root + "/f";
    w = walk(file, ENUM_DIR_DIRECTORIES);
    EXPECT_EQ(w.result, static_cast<ErrorCode>(ENOTDIR));
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].error, static_cast<ErrorCode>(ENOTDIR));
    EXPECT_EQ(w.seen[0].name, "f");
    w = walk(file, ENUM_DIR_DIRECTORIES, 0, 0,
             [](const Seen&) { return Aldrix::EnumControl_Skip; });
    EXPECT_EQ(w.result, 0u);
    EXPECT_EQ(walk(file, ENUM_DIR_FILES).result, static_cast<ErrorCode>(ENOTDIR));

    EXPECT_EQ(enumDir(
                  nullptr,
                  [](const FileStatus&, unsigned, size_t) { return Aldrix::EnumControl_Continue; },
                  ENUM_DIR_FILES, 0, 0),
              Aldrix::ERR_INVALID_ARG);
    EXPECT_EQ(enumDir(m_root.c_str(), EnumDirFunction(), ENUM_DIR_FILES, 0, 0),
              Aldrix::ERR_INVALID_ARG);
}

// A directory that cannot be opened is handed out with its error and not entered; the walk
// goes on. Root reads every directory, so the walk runs as an unprivileged user.
TEST_F(DirWalk, UnreadableDirectoryIsHandedOutNotEntered) {
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(system(("chmod -R a+rX '" + m_root + "'").c_str()), 0);
    ASSERT_EQ(chmod((m_root + "/a/b").c_str(), 0), 0);
    const std::string out = runInChild([&]() -> std::string {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            return "SKIP: cannot drop privileges";
        }
        const Walk w = walk(m_root, ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES | ENUM_DIR_NO_LINKS);
        std::string text = describe(w);
        // The root itself unreadable: handed out with the error, which is also the result.
        const Walk root = walk(m_root + "/a/b", ENUM_DIR_DIRECTORIES);
        return text + "--\n" + describe(root);
    });
    chmod((m_root + "/a/b").c_str(), 0755);
    if (out.rfind("SKIP:", 0) == 0) {
        GTEST_SKIP() << out;
    }
    const std::string eacces = std::to_string(EACCES);
    EXPECT_EQ(out, "result 0\n. 2 0\na 2 0\na/a1 1 0\na/b 2 " + eacces + "\nf 1 0\n--\nresult " +
                       eacces + "\n. 2 " + eacces + "\n");
}

TEST_F(DirWalk, HardLinksHandedOutOnce) {
    ASSERT_EQ(link((m_root + "/f").c_str(), (m_root + "/f2").c_str()), 0);
    ASSERT_EQ(link((m_root + "/f").c_str(), (m_root + "/a/b/f3").c_str()), 0);
    const uint64_t files = ENUM_DIR_FILES | ENUM_DIR_NO_LINKS;

    Walk w = walk(m_root, files | ENUM_DIR_DEDUP_INODE);
    std::multiset<uint64_t> inodes;
    for (const Seen& s : w.seen) {
        inodes.insert(s.inode);
    }
    EXPECT_EQ(w.seen.size(), 3u);  // a1, b1 and one of f, f2, f3
    EXPECT_EQ(std::set<uint64_t>(inodes.begin(), inodes.end()).size(), inodes.size());

    EXPECT_EQ(walk(m_root, files).seen.size(), 5u);
}

// Links back into the tree with links followed: every directory and file once.
TEST_F(DirWalk, SymbolicLinkLoopsVisitedOnce) {
    symlinkTo("..", m_root + "/a/up");
    symlinkTo(".", m_root + "/a/b/self");
    symlinkTo(m_root, m_root + "/a/b/top");
    // Two links to one directory outside the tree: it is walked through one of them.
    mkdirs(m_dir.file("outside/deep"));
    touch(m_dir.file("outside/deep/o"));
    symlinkTo("../outside", m_root + "/l1");
    symlinkTo("../outside", m_root + "/l2");

    for (uint64_t dedup : {uint64_t{0}, uint64_t{ENUM_DIR_DEDUP_INODE}}) {
        SCOPED_TRACE(dedup);
        const Walk w =
            walk(m_root, ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES | ENUM_DIR_FOLLOW_LINKS | dedup);
        EXPECT_EQ(w.result, 0u);
        std::map<uint64_t, int> visits;
        for (const Seen& s : w.seen) {
            ++visits[s.inode];
        }
        for (const Seen& s : w.seen) {
            // "l" and "f" share the file's inode: the link is not a directory, so it is not
            // de-duplicated.
            if (s.rel != "l" && s.rel != "f") {
                EXPECT_EQ(visits[s.inode], 1) << s.rel;
            }
        }
        const bool viaL1 = w.find("l1/deep/o") != nullptr;
        const bool viaL2 = w.find("l2/deep/o") != nullptr;
        EXPECT_NE(viaL1, viaL2);
        EXPECT_EQ(w.seen.size(), 10u);  // ., a, a1, b, b1, f, l, l1|l2, deep, o
    }
}

TEST_F(DirWalk, OtherDeviceThroughLink) {
    // /proc is always another file system than the temp directory.
    symlinkTo("/proc", m_root + "/proc");
    const uint64_t flags = ENUM_DIR_DIRECTORIES | ENUM_DIR_FOLLOW_LINKS;
    Walk w = walk(m_root, flags, 1);
    ASSERT_NE(w.find("proc"), nullptr);
    EXPECT_EQ(w.find("proc")->kind, FileKind_MountedDirectory);
    EXPECT_EQ(w.find("a")->kind, FileKind_Directory);
    w = walk(m_root, flags | ENUM_DIR_SAME_DEVICE, 1);
    EXPECT_EQ(w.find("proc"), nullptr);
    EXPECT_NE(w.find("a"), nullptr);
}

// A file system mounted inside the tree, in a private mount namespace of a child process.
TEST_F(DirWalk, MountPointInsideTree) {
    const std::string mnt = m_root + "/mnt";
    mkdirs(mnt);
    const std::string out = runInChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                return "SKIP: no mount namespace";
            }
            zqtest::writeFile("/proc/self/setgroups", "deny");
            zqtest::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            zqtest::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Keep the mount from propagating to the parent's namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("zqtest", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
            return "SKIP: mount failed: " + std::string(std::strerror(errno));
        }
        touch(mnt + "/inside");
        const uint64_t flags = ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES | ENUM_DIR_NO_LINKS;
        return describe(walk(m_root, flags)) + "--\n" +
               describe(walk(m_root, flags | ENUM_DIR_SAME_DEVICE));
    });
    if (out.rfind("SKIP:", 0) == 0) {
        GTEST_SKIP() << out;
    }
    EXPECT_EQ(out,
              "result 0\n. 2 0\na 2 0\na/a1 1 0\na/b 2 0\na/b/b1 1 0\nf 1 0\nmnt 10 0\n"
              "mnt/inside 1 0\n--\nresult 0\n. 2 0\na 2 0\na/a1 1 0\na/b 2 0\na/b/b1 1 0\nf 1 "
              "0\n");
}

TEST_F(DirWalk, OverlongPaths) {
    // A root that cannot fit the path buffer is refused before anything is called.
    const std::string tooLong = "/" + std::string(PerformanceEnum::kPathCapacity, 'x');
    Walk w = walk(tooLong, ENUM_DIR_DIRECTORIES);
    EXPECT_EQ(w.result, Aldrix::ERR_INVALID_ARG);
    EXPECT_TRUE(w.seen.empty());

    // Directories nested until the next name would overflow: entries that fit are handed
    // out, those that would not are skipped.
    std::string deep = m_root;
    const size_t target = PerformanceEnum::kPathCapacity - 20;
    while (deep.size() + 201 + 2 <= target) {
        deep += "/" + std::string(200, 'd');
    }
    deep += "/" + std::string(target - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), target);
    mkdirs(deep);
    const std::string fits = std::string(19, 'k');    // exactly kPathCapacity with the '/'
    const std::string spills = std::string(20, 's');  // one byte past it
    touch(deep + "/" + fits);
    touch(deep + "/" + spills);
    mkdirs(deep + "/" + spills + "dir");
    touch(deep + "/" + spills + "dir/z");
    w = walk(m_root, ENUM_DIR_FILES | ENUM_DIR_DIRECTORIES | ENUM_DIR_NO_LINKS);
    EXPECT_EQ(w.result, 0u);
    const std::string base = deep.substr(m_root.size() + 1);
    ASSERT_NE(w.find(base + "/" + fits), nullptr);
    EXPECT_EQ(std::string(w.find(base + "/" + fits)->name), fits);
    EXPECT_EQ(w.find(base + "/" + spills), nullptr);
    EXPECT_EQ(w.find(base + "/" + spills + "dir"), nullptr);
    EXPECT_NE(w.find("f"), nullptr);
}

// "~" stands for the console user's home directory.
class HomeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        sys::hostpaths::setConsoleUser(nullptr);
        sys::hostpaths::setSeatFilePath(m_dir.file("no-seat"));
        zqtest::writeFile(m_dir.file("utmp"), "");
        sys::hostpaths::setUtmpPath(m_dir.file("utmp"));
    }
    void TearDown() override {
        sys::hostpaths::setConsoleUser(nullptr);
        sys::hostpaths::setSeatFilePath("");
        sys::hostpaths::setUtmpPath("");
    }
    void nameConsoleUser(const std::string& name) {
        sys::hostpaths::ConsoleUser user;
        user.name = name;
        user.uid = 4242;
        user.gid = 4242;
        sys::hostpaths::setConsoleUser(&user);
    }
    zqtest::TempDir m_dir;
};

TEST_F(HomeWalk, TildeExpansion) {
    // The home directory comes from the user database.
    sys::detail::PasswdRecord me;
    ASSERT_TRUE(me.lookupByUid(getuid()));
    std::string home = me.get()->pw_dir;
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    nameConsoleUser(me.get()->pw_name);
    for (const char* root : {"~", "~/"}) {
        const Walk w = walk(home, root, ENUM_DIR_DIRECTORIES, 0, 1);
        ASSERT_EQ(w.seen.size(), 1u) << root;
        EXPECT_EQ(w.seen[0].rel, ".") << root;
    }
    Walk w = walk(home, "~/zq-no-such-dir", ENUM_DIR_DIRECTORIES);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].rel, "zq-no-such-dir");

    // A user without a record: the home root and the name.
    nameConsoleUser("zq-test-nobody");
    w = walk("/", "~/sub", ENUM_DIR_DIRECTORIES);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].rel, std::string(sys::kHomeRoot) + "zq-test-nobody/sub");
    EXPECT_EQ(w.result, static_cast<ErrorCode>(ENOENT));

    // Only "~" alone or before a '/' is expanded.
    w = walk("/", "~zq-test-nobody", ENUM_DIR_DIRECTORIES);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].rel, "~zq-test-nobody");
}

// Without a console user "~" names no home directory, so the walk is refused rather than run
// over the home root of every user.
TEST_F(HomeWalk, NoConsoleUser) {
    for (const char* root : {"~", "~/Documents"}) {
        const Walk w = walk("/", root, ENUM_DIR_DIRECTORIES | ENUM_DIR_FILES);
        EXPECT_EQ(w.result, Aldrix::ERR_NO_CONSOLE_USER) << root;
        EXPECT_TRUE(w.seen.empty()) << root;
    }
}

}  // namespace
