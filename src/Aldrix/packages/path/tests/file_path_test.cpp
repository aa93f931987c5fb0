// Splitting, comparing and testing paths; every case runs in both text forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FrameworkUser.h"
#include "packages/aldrix/CAldrix.h"
#include "packages/path/CFilePathImpl.h"

namespace Aldrix {
namespace path {
namespace {

CFilePathImpl* fp() {
    return CFilePathImpl::instance();
}

std::wstring wide(const char* s) {
    return s == nullptr ? std::wstring() : std::wstring(s, s + std::strlen(s));
}

// The wide argument for `s` (null stays null).
struct W {
    explicit W(const char* s) : text(wide(s)), isNull(s == nullptr) {}
    const wchar_t* get() const { return isNull ? nullptr : text.c_str(); }
    std::wstring text;
    bool isNull;
};

TEST(FilePath, DirectoryIsCountedWithoutANul) {
    struct Case {
        const char* path;
        size_t capacity;
        ErrorCode rc;
        size_t size;
        const char* copied;  // the characters written, no NUL
    };
    const Case cases[] = {
        {"/a/b.txt", 3, ALDRIX_OK, 3, "/a/"},   {"/a/b.txt", 2, ERR_BUFFER_TOO_SMALL, 3, ""},
        {"/a/b.txt", 64, ALDRIX_OK, 3, "/a/"},  {"/a/", 64, ALDRIX_OK, 3, "/a/"},
        {"/", 64, ALDRIX_OK, 1, "/"},           {"rel/x", 64, ALDRIX_OK, 4, "rel/"},
        {"b.txt", 64, ERR_INVALID_ARG, 64, ""}, {"", 64, ERR_INVALID_ARG, 64, ""},
        {nullptr, 64, ERR_INVALID_ARG, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        char buf[64];
        std::memset(buf, '#', sizeof(buf));
        size_t size = c.capacity;
        EXPECT_EQ(fp()->getFileDirFromFullPathA(c.path, buf, &size), c.rc);
        EXPECT_EQ(size, c.size);
        const size_t n = std::strlen(c.copied);
        EXPECT_EQ(std::string(buf, n), c.copied);
        EXPECT_EQ(buf[n], '#');

        wchar_t wbuf[64];
        std::wmemset(wbuf, L'#', 64);
        size = c.capacity;
        EXPECT_EQ(fp()->getFileDirFromFullPathW(W(c.path).get(), wbuf, &size), c.rc);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::wstring(wbuf, n), wide(c.copied));
        EXPECT_EQ(wbuf[n], L'#');
    }
    size_t size = 64;
    EXPECT_EQ(fp()->getFileDirFromFullPathA("/a/b", nullptr, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(fp()->getFileDirFromFullPathA("/a/b", nullptr, nullptr), ERR_INVALID_ARG);
}

TEST(FilePath, NameAndBothParts) {
    struct Case {
        const char* path;
        ErrorCode rc;
        const char* dir;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b.txt", ALDRIX_OK, "/a/", "b.txt"},      {"/b", ALDRIX_OK, "/", "b"},
        {"x/", ERR_INVALID_ARG, nullptr, nullptr},    {"/a/", ERR_INVALID_ARG, nullptr, nullptr},
        {"b.txt", ERR_INVALID_ARG, nullptr, nullptr}, {"", ERR_INVALID_ARG, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char name[64] = {0};
        size_t size = sizeof(name);
        EXPECT_EQ(fp()->getFileNameFromFullPathA(c.path, name, &size), c.rc);
        wchar_t wname[64] = {0};
        size_t wsize = 64;
        EXPECT_EQ(fp()->getFileNameFromFullPathW(W(c.path).get(), wname, &wsize), c.rc);
        char dir[64] = {0};
        size_t dirSize = sizeof(dir);
        char name2[64] = {0};
        size_t nameSize = sizeof(name2);
        EXPECT_EQ(fp()->getFileDirAndNameFromFullPathA(c.path, dir, &dirSize, name2, &nameSize),
                  c.rc);
        if (c.rc != ALDRIX_OK) {
            continue;
        }
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(size, std::strlen(c.name) + 1);
        EXPECT_EQ(std::wstring(wname), wide(c.name));
        EXPECT_EQ(std::string(dir, dirSize), c.dir);
        EXPECT_EQ(std::string(name2), c.name);
        EXPECT_EQ(nameSize, std::strlen(c.name) + 1);
    }

    // The name needs its NUL: "/a/b.txt" needs 6.
    char buf[8];
    size_t size = 5;
    EXPECT_EQ(fp()->getFileNameFromFullPathA("/a/b.txt", buf, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6u);
    size = 6;
    EXPECT_EQ(fp()->getFileNameFromFullPathA("/a/b.txt", buf, &size), ALDRIX_OK);

    // Both parts: nothing is copied unless both fit, and both sizes are told.
    char dir[8] = "#######";
    char name[8] = "#######";
    size_t dirSize = 3;
    size_t nameSize = 5;
    EXPECT_EQ(fp()->getFileDirAndNameFromFullPathA("/a/b.txt", dir, &dirSize, name, &nameSize),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(dirSize, 3u);
    EXPECT_EQ(nameSize, 6u);
    EXPECT_EQ(dir[0], '#');
    dirSize = 8;
    nameSize = 8;
    EXPECT_EQ(fp()->getFileDirAndNameFromFullPathA("/a/b.txt", dir, &dirSize, nullptr, &nameSize),
              ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(dir[0], '#');
    EXPECT_EQ(fp()->getFileDirAndNameFromFullPathA("/a/b.txt", dir, nullptr, name, &nameSize),
              ERR_INVALID_ARG);
    wchar_t wdir[8];
    wchar_t wname[8];
    dirSize = 8;
    nameSize = 8;
    EXPECT_EQ(fp()->getFileDirAndNameFromFullPathW(L"/a/b.txt", wdir, &dirSize, wname, &nameSize),
              ALDRIX_OK);
    EXPECT_EQ(std::wstring(wdir, dirSize), L"/a/");
    EXPECT_EQ(std::wstring(wname), L"b.txt");
}

TEST(FilePath, EqualAndSubPaths) {
    struct Case {
        const char* first;
        const char* second;
        bool flag;
        bool sub;
    };
    const Case cases[] = {
        {"/a", "/a/b", false, true},  {"/a/", "/a/b", false, true},   {"/a", "/a", false, true},
        {"/", "/a", false, true},     {"/a", "/ab", false, false},    {"/a/b", "/a", false, false},
        {"/A", "/a/b", false, false}, {"/a/c", "/a/b", false, false}, {"/a/", "/a", false, false},
        {"/a/", "/a", true, true},    {"/a//", "/a", true, true},     {"/a/b", "/a/", true, true},
        {"/a/b", "/a", true, false},  {"/a/bc", "/a/", true, false},  {"/a/b/", "/a/", true, true},
        {"/ab", "/a", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " in " + c.second + (c.flag ? " flag" : ""));
        ErrorCode err = 0x1234;
        EXPECT_EQ(fp()->isSubPathA(c.first, c.second, c.flag, &err), c.sub);
        EXPECT_EQ(err, ALDRIX_OK);
        EXPECT_EQ(fp()->isSubPathW(W(c.first).get(), W(c.second).get(), c.flag, nullptr), c.sub);
    }
    ErrorCode err = 0;
    EXPECT_FALSE(fp()->isSubPathA("", "/a", false, &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);
    EXPECT_FALSE(fp()->isSubPathW(L"/a", nullptr, true, &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);

    EXPECT_TRUE(fp()->isEqualPathA("/a/b", "/a/b", &err));
    EXPECT_EQ(err, ALDRIX_OK);
    EXPECT_FALSE(fp()->isEqualPathA("/a/b", "/a/B", nullptr));
    EXPECT_FALSE(fp()->isEqualPathA("/a/b", "/a/b/", nullptr));
    EXPECT_TRUE(fp()->isEqualPathW(L"/数据", L"/数据", nullptr));
    EXPECT_FALSE(fp()->isEqualPathA(nullptr, "/a", &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);
    err = 0;
    EXPECT_FALSE(fp()->isEqualPathW(L"/a", L"", &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);
}

TEST(FilePath, AbsoluteNetworkAndAccessablePaths) {
    struct Case {
        const char* path;
        ErrorCode err;
        bool absolute;
    };
    const Case cases[] = {
        {"/a", ALDRIX_OK, true},           {"~", ALDRIX_OK, true},    {"~/x", ALDRIX_OK, true},
        {"~x", ALDRIX_OK, false},          {"a/b", ALDRIX_OK, false}, {"", ERR_INVALID_ARG, false},
        {nullptr, ERR_INVALID_ARG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        ErrorCode err = 0x1234;
        EXPECT_EQ(fp()->isAbsolutePathA(c.path, &err), c.absolute);
        EXPECT_EQ(err, c.err);
        err = 0x1234;
        EXPECT_EQ(fp()->isAbsolutePathW(W(c.path).get(), &err), c.absolute);
        EXPECT_EQ(err, c.err);

        char buf[16] = {0};
        size_t size = sizeof(buf);
        const ErrorCode want =
            c.err != ALDRIX_OK ? c.err : (c.absolute ? ALDRIX_OK : ERR_NOT_ABSOLUTE);
        EXPECT_EQ(fp()->getAccessablePathFromFullPathA(c.path, buf, &size), want);
        wchar_t wbuf[16] = {0};
        size_t wsize = 16;
        EXPECT_EQ(fp()->getAccessablePathFromFullPathW(W(c.path).get(), wbuf, &wsize), want);
        if (want == ALDRIX_OK) {
            EXPECT_EQ(std::string(buf), c.path);
            EXPECT_EQ(size, std::strlen(c.path) + 1);
            EXPECT_EQ(std::wstring(wbuf), wide(c.path));
        }
    }
    ErrorCode err = 0;
    EXPECT_FALSE(fp()->isUNCPathA("//server/share", &err));
    EXPECT_EQ(err, ERR_TIMEOUT);
    EXPECT_FALSE(fp()->isUNCPathW(L"", &err));
    EXPECT_EQ(err, ERR_INVALID_ARG);

    // A short buffer tells the needed size; the wide form counts characters.
    size_t size = 2;
    EXPECT_EQ(fp()->getAccessablePathFromFullPathA("/数据", nullptr, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, std::strlen("/数据") + 1);
    size = 0;
    EXPECT_EQ(fp()->getAccessablePathFromFullPathW(L"/数据", nullptr, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(fp()->getAccessablePathFromFullPathA("/a", nullptr, nullptr), ERR_INVALID_ARG);
}

TEST(FilePath, PackageHandsOutTheSingleton) {
    IAldrixUser* user = zqtest::frameworkUser();
    ASSERT_NE(user, nullptr);
    void* p = nullptr;
    ASSERT_EQ(user->createAldrixInterface("path.IFilePath", &p), ALDRIX_OK);
    EXPECT_EQ(p, static_cast<IFilePath*>(fp()));
    void* q = nullptr;
    EXPECT_EQ(fp()->queryInterface("IFilePath", &q), ALDRIX_OK);
    EXPECT_EQ(fp()->queryInterface("path.ITime", &q), ERR_NO_INTERFACE);
    EXPECT_EQ(static_cast<IFilePath*>(p)->release(), kSingletonRefCount);
}

}  // namespace
}  // namespace path
}  // namespace Aldrix
