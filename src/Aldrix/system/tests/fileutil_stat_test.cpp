// Stat facts, mode texts, extended attributes and plain reads through a file handle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "system/filemode.h"
#include "system/fileutil.h"

namespace {

std::string modeText(uint32_t mode) {
    char text[11];
    sys::unix::fileModeText(mode, text);
    return text;
}

std::string statModeText(const std::string& path) {
    char buffer[16];
    LowStrOutput text{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::unix::getFileBasicInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, &text,
                                          nullptr, nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(text.error, 0u);
    EXPECT_EQ(text.size, sizeof(buffer));  // left as it was on success
    return buffer;
}

TEST(FileModeText, EveryTypeNibbleAndSpecialBit) {
    struct Case {
        uint32_t mode;
        const char* text;
    } cases[] = {
        {S_IFREG | 0644, "-rw-r--r--"},  {S_IFREG | 04755, "-rwsr-xr-x"},
        {S_IFREG | 04644, "-rwsr--r--"},  // set-user-id shows without the execute bit
        {S_IFREG | 02750, "-rwxr-s---"}, {S_IFREG | 02700, "-rwx--s---"},
        {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01770, "drwxrwx--t"},
        {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFIFO | 0600, "prw-------"},
        {S_IFCHR | 0666, "crw-rw-rw-"},  {S_IFBLK | 0660, "brw-rw----"},
        {S_IFSOCK | 0755, "srwxr-xr-x"}, {0000000 | 07777, "?rwsrwsrwt"},
        {0030000 | 0, "?---------"},  // nibble 3 is a hole in the table
        {0150000 | 0, "?---------"},  // nibbles 13 to 15 lie past its end
        {0160000 | 0, "?---------"},     {0170000 | 0, "?---------"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modeText(c.mode), c.text) << std::oct << c.mode;
    }
}

TEST(FileBasicInfo, RealFilesOfEachKind) {
    zqtest::TempDir dir;
    const std::string file = dir.file("suid");
    zqtest::writeFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 04755), 0);
    EXPECT_EQ(statModeText(file), "-rwsr-xr-x");
    ASSERT_EQ(chmod(file.c_str(), 04644), 0);
    EXPECT_EQ(statModeText(file), "-rwsr--r--");

    const std::string sticky = dir.file("sticky");
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    EXPECT_EQ(statModeText(sticky), "drwxrwxrwt");

    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(statModeText(link), "lrwxrwxrwx");  // the link itself, not its target

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    EXPECT_EQ(statModeText(fifo), "prw-r-----");

    EXPECT_EQ(statModeText("/dev/null").substr(0, 1), "c");

    const std::string sock = dir.file("sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(statModeText(sock).substr(0, 1), "s");
    close(fd);
}

TEST(FileBasicInfo, NumbersAndTimes) {
    zqtest::TempDir dir;
    const std::string file = dir.file("data");
    zqtest::writeFile(file, std::string(1234, 'a'));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const timespec times[2] = {{1600000000, 987654321}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The no-dump attribute is one that an owner may set; file systems without it skip.
    bool noDump = false;
    if (int fd = open(file.c_str(), O_RDONLY); fd >= 0) {
        int attr = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &attr) == 0) {
            attr |= FS_NODUMP_FL;
            noDump = ioctl(fd, FS_IOC_SETFLAGS, &attr) == 0;
        }
        close(fd);
    }

    LowNumOutput uid, gid, size, mode, flags, birth, access, modify, change;
    const int64_t before = static_cast<int64_t>(time(nullptr)) * 1000 - 1000;
    ASSERT_EQ(sys::unix::getFileBasicInfo(file.c_str(), &uid, &gid, &size, &mode, nullptr, &flags,
                                          &birth, &access, &modify, &change),
              0u);
    EXPECT_EQ(uid.value, static_cast<int64_t>(geteuid()));
    EXPECT_EQ(gid.value, static_cast<int64_t>(getegid()));
    EXPECT_EQ(size.value, 1234);
    EXPECT_EQ(mode.value, int64_t(S_IFREG | 0640));
    EXPECT_EQ(access.value, 1600000000987LL);
    EXPECT_EQ(modify.value, 1700000000123LL);
    EXPECT_GE(change.value, before);
    EXPECT_TRUE(birth.value == 0 || birth.value >= before) << birth.value;
    EXPECT_EQ((flags.value & 0x1) != 0, noDump);
    for (const LowNumOutput* n :
         {&uid, &gid, &size, &mode, &flags, &birth, &access, &modify, &change}) {
        EXPECT_EQ(n->error, 0u);
    }
}

TEST(FileBasicInfo, ShortModeTextAndMissingPath) {
    zqtest::TempDir dir;
    const std::string file = dir.file("data");
    zqtest::writeFile(file, "abc");

    char buffer[16] = "untouched";
    LowStrOutput text{buffer, 10, 0};
    LowNumOutput size;
    EXPECT_EQ(sys::unix::getFileBasicInfo(file.c_str(), nullptr, nullptr, &size, nullptr, &text,
                                          nullptr, nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(text.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(text.size, 11u);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(size.value, 3);

    LowNumOutput uid, mode;
    LowStrOutput text2{buffer, sizeof(buffer), 0};
    const std::string missing = dir.file("absent");
    EXPECT_EQ(sys::unix::getFileBasicInfo(missing.c_str(), &uid, nullptr, nullptr, &mode, &text2,
                                          nullptr, nullptr, nullptr, nullptr, nullptr),
              ErrorCode(ENOENT));
    EXPECT_EQ(uid.error, ErrorCode(ENOENT));
    EXPECT_EQ(mode.error, ErrorCode(ENOENT));
    EXPECT_EQ(text2.error, ErrorCode(ENOENT));
}

// Extended attributes need a file system that accepts the user namespace.
class FileXattrTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = m_dir.file("download");
        zqtest::writeFile(m_file, "payload");
        if (setxattr(m_file.c_str(), "user.zq.probe", "1", 1, 0) != 0) {
            GTEST_SKIP() << "user extended attributes refused here: " << strerror(errno);
        }
        removexattr(m_file.c_str(), "user.zq.probe");
    }
    void set(const char* name, const std::string& value) {
        ASSERT_EQ(setxattr(m_file.c_str(), name, value.data(), value.size(), 0), 0) << name;
    }
    zqtest::TempDir m_dir;
    std::string m_file;
};

std::set<std::string> splitNames(const std::string& text) {
    std::set<std::string> names;
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ';')) {
        names.insert(name);
    }
    return names;
}

TEST_F(FileXattrTest, ListGivesEveryNameFollowedBySemicolon) {
    char buffer[256];
    LowStrOutput names{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::unix::getFileXattrList(m_file.c_str(), &names), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(names.size, 1u);

    set("user.a", "1");
    set("user.com.apple.quarantine", "0081;5f0;App;");
    names = LowStrOutput{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::unix::getFileXattrList(m_file.c_str(), &names), 0u);
    const std::string text = buffer;
    EXPECT_EQ(text.back(), ';');
    EXPECT_EQ(splitNames(text), (std::set<std::string>{"user.a", "user.com.apple.quarantine"}));
    EXPECT_EQ(names.size, text.size() + 1);

    LowStrOutput small{buffer, 5, 0};
    EXPECT_EQ(sys::unix::getFileXattrList(m_file.c_str(), &small), 0u);
    EXPECT_EQ(small.error, Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.size, text.size() + 1);

    LowStrOutput missing{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::unix::getFileXattrList(m_dir.file("absent").c_str(), &missing),
              ErrorCode(ENOENT));
    EXPECT_EQ(missing.error, ErrorCode(ENOENT));
}

TEST_F(FileXattrTest, QuarantineMarkAndDownloadOrigin) {
    // No attributes at all: both holders get the error, the mark keeps its preset value.
    char buffer[64];
    LowNumOutput mark{0, 0};
    LowStrOutput origin{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), &mark, &origin), Aldrix::ERR_GONE);
    EXPECT_EQ(mark.value, 0);
    EXPECT_EQ(mark.error, Aldrix::ERR_GONE);
    EXPECT_EQ(origin.error, Aldrix::ERR_GONE);

    set("user.other", "x");
    mark = LowNumOutput{0, 0};
    origin = LowStrOutput{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), &mark, &origin), 0u);
    EXPECT_EQ(mark.value, 0);
    EXPECT_EQ(origin.size, sizeof(buffer));  // no origin: untouched

    // The origin is a property list as stored: raw bytes, NULs inside, no NUL at the end.
    const std::string plist("bplist00\xa1\x01_\x10\x1ahttps://example.test/a.zip\0\x08", 41);
    set("user.com.apple.quarantine", "0081;5f0;App;");
    set("user.com.apple.metadata:kMDItemWhereFroms", plist);
    std::memset(buffer, 0x55, sizeof(buffer));
    origin = LowStrOutput{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), &mark, &origin), 0u);
    EXPECT_EQ(mark.value, 1);
    EXPECT_EQ(origin.error, 0u);
    ASSERT_EQ(origin.size, plist.size());
    EXPECT_EQ(std::string(buffer, plist.size()), plist);
    EXPECT_EQ(static_cast<unsigned char>(buffer[plist.size()]), 0x55);  // nothing past the bytes

    LowStrOutput small{buffer, plist.size() - 1, 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), nullptr, &small),
              Aldrix::ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.size, plist.size());

    set("user.com.apple.metadata:kMDItemWhereFroms", "");
    LowStrOutput empty{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), nullptr, &empty), Aldrix::ERR_ORIGIN_EMPTY);
    EXPECT_EQ(empty.error, Aldrix::ERR_ORIGIN_EMPTY);

    // Without an origin holder only the mark is looked at.
    mark = LowNumOutput{0, 0};
    EXPECT_EQ(sys::mac::getMacFileXattr(m_file.c_str(), &mark, nullptr), 0u);
    EXPECT_EQ(mark.value, 1);
}

TEST(FileHandleRead, SeeksAndReads) {
    zqtest::TempDir dir;
    const std::string file = dir.file("data");
    zqtest::writeFile(file, "0123456789");

    Aldrix::FileHandle handle = sys::openFileForRead(file.c_str());
    ASSERT_TRUE(handle.valid());
    unsigned char buffer[16] = {0};
    auto read = [&](uint64_t capacity, int64_t offset, Aldrix::SeekControl origin) {
        LowBinaryOutput out{buffer, capacity, 0};
        uint64_t n = sys::readFileData(handle, &out, offset, origin);
        EXPECT_EQ(out.error, 0u);
        EXPECT_EQ(out.size, capacity);
        return std::string(reinterpret_cast<char*>(buffer), n);
    };
    EXPECT_EQ(read(4, 0, Aldrix::SeekControl_Current), "0123");
    EXPECT_EQ(read(3, 0, Aldrix::SeekControl_Current), "456");
    EXPECT_EQ(read(2, 2, Aldrix::SeekControl_Begin), "23");
    EXPECT_EQ(read(2, 1, Aldrix::SeekControl_Current), "56");
    EXPECT_EQ(read(16, -3, Aldrix::SeekControl_End), "789");
    EXPECT_EQ(read(16, 0, Aldrix::SeekControl_Current), "");

    LowBinaryOutput bad{buffer, 4, 0};
    EXPECT_EQ(sys::readFileData(handle, &bad, -100, Aldrix::SeekControl_Begin), 0u);
    EXPECT_EQ(bad.error, ErrorCode(EINVAL));

    Aldrix::FileHandle none;
    LowBinaryOutput out{buffer, 4, 0};
    EXPECT_EQ(sys::readFileData(none, &out, 0, Aldrix::SeekControl_Current), 0u);
    EXPECT_EQ(out.error, 0u);
}

TEST(FileHandleRead, LinksAreRefusedAndDirectoriesFailToRead) {
    zqtest::TempDir dir;
    const std::string file = dir.file("data");
    zqtest::writeFile(file, "x");
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    errno = 0;
    Aldrix::FileHandle viaLink = sys::openFileForRead(link.c_str());
    EXPECT_FALSE(viaLink.valid());
    EXPECT_EQ(errno, ELOOP);

    Aldrix::FileHandle directory = sys::openFileForRead(dir.path().c_str());
    ASSERT_TRUE(directory.valid());
    unsigned char buffer[8];
    LowBinaryOutput out{buffer, sizeof(buffer), 0};
    EXPECT_EQ(sys::readFileData(directory, &out, 0, Aldrix::SeekControl_Current), 0u);
    EXPECT_EQ(out.error, ErrorCode(EISDIR));

    // Moving a handle hands over the descriptor; only the last owner closes it.
    const int fd = directory.get();
    Aldrix::FileHandle moved(std::move(directory));
    EXPECT_FALSE(directory.valid());
    EXPECT_EQ(moved.get(), fd);
    moved.reset();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
