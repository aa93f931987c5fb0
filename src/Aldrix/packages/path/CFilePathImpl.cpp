#include "CFilePathImpl.h"

#include <string>

#include "AldrixPackageImpl.h"
#include "system/pathutil.h"
#include "system/textout.h"

namespace Aldrix {
namespace path {

namespace {

template <class Char>
bool isEmpty(const Char* text) {
    return text == nullptr || text[0] == Char(0);
}

void setError(ErrorCode* err, ErrorCode rc) {
    if (err != nullptr) {
        *err = rc;
    }
}

// The two parts of a path around its last '/': the directory with that '/' (counted without
// a NUL) and the name after it (counted with one).
template <class Char>
struct Parts {
    std::basic_string<Char> text;
    size_t slash = std::basic_string<Char>::npos;

    explicit Parts(const Char* path) : text(path), slash(text.rfind(Char('/'))) {}
    bool hasDir() const { return slash != std::basic_string<Char>::npos; }
    bool hasName() const { return hasDir() && slash + 1 < text.size(); }
    size_t dirCount() const { return slash + 1; }
    size_t nameCount() const { return text.size() - slash; }
};

template <class Char>
ErrorCode dirOf(const Char* path, Char* buffer, size_t* size) {
    if (isEmpty(path) || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Parts<Char> p(path);
        if (!p.hasDir()) {
            return ERR_INVALID_ARG;
        }
        const size_t n = p.dirCount();
        const bool fits = buffer != nullptr && n <= *size;
        *size = n;
        if (!fits) {
            return ERR_BUFFER_TOO_SMALL;
        }
        p.text.copy(buffer, n);
        return ALDRIX_OK;
    });
}

template <class Char>
ErrorCode nameOf(const Char* path, Char* buffer, size_t* size) {
    if (isEmpty(path) || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Parts<Char> p(path);
        if (!p.hasName()) {
            return ERR_INVALID_ARG;
        }
        const size_t m = p.nameCount();
        const bool fits = buffer != nullptr && m <= *size;
        *size = m;
        if (!fits) {
            return ERR_BUFFER_TOO_SMALL;
        }
        p.text.copy(buffer, m - 1, p.slash + 1);
        buffer[m - 1] = Char(0);
        return ALDRIX_OK;
    });
}

template <class Char>
ErrorCode dirAndNameOf(const Char* path, Char* dir, size_t* dirSize, Char* name, size_t* nameSize) {
    if (isEmpty(path) || dirSize == nullptr || nameSize == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        Parts<Char> p(path);
        if (!p.hasName()) {
            return ERR_INVALID_ARG;
        }
        const size_t n = p.dirCount();
        const size_t m = p.nameCount();
        const bool fit = dir != nullptr && name != nullptr && n <= *dirSize && m <= *nameSize;
        *dirSize = n;
        *nameSize = m;
        if (!fit) {
            return ERR_BUFFER_TOO_SMALL;
        }
        p.text.copy(dir, n);
        p.text.copy(name, m - 1, p.slash + 1);
        name[m - 1] = Char(0);
        return ALDRIX_OK;
    });
}

template <class Char>
bool equalPaths(const Char* a, const Char* b, ErrorCode* err) {
    if (isEmpty(a) || isEmpty(b)) {
        setError(err, ERR_INVALID_ARG);
        return false;
    }
    setError(err, ALDRIX_OK);
    size_t i = 0;
    while (a[i] != Char(0) && a[i] == b[i]) {
        ++i;
    }
    return a[i] == b[i];
}

// A stop at index k lies on a component boundary of `t` when the character before it is '/'
// or the text ends or continues with '/' there.
template <class Char>
bool onBoundary(const Char* t, size_t k) {
    return t[k - 1] == Char('/') || t[k] == Char(0) || t[k] == Char('/');
}

template <class Char>
bool subPath(const Char* first, const Char* second, bool flag, ErrorCode* err) {
    if (isEmpty(first) || isEmpty(second)) {
        setError(err, ERR_INVALID_ARG);
        return false;
    }
    setError(err, ALDRIX_OK);
    size_t k = 0;
    while (first[k] != Char(0) && second[k] != Char(0)) {
        if (first[k] != second[k]) {
            return false;
        }
        ++k;
    }
    if (!onBoundary(first, k) || !onBoundary(second, k)) {
        return false;
    }
    if (first[k] == Char(0)) {
        return true;
    }
    if (!flag) {
        return false;
    }
    // One more character, alone or followed by a single '/'.
    const Char* rest = first + k;
    return rest[1] == Char(0) || (rest[1] == Char('/') && rest[2] == Char(0));
}

template <class Char>
bool uncPath(const Char* path, ErrorCode* err) {
    setError(err, isEmpty(path) ? ERR_INVALID_ARG : ERR_TIMEOUT);
    return false;
}

std::string utf8Of(const char* text) {
    return text;
}

std::string utf8Of(const wchar_t* text) {
    return sys::utf8Of(text);
}

template <class Char>
bool absolutePath(const Char* path, ErrorCode* err) {
    if (isEmpty(path)) {
        setError(err, ERR_INVALID_ARG);
        return false;
    }
    bool absolute = false;
    ErrorCode rc = guarded([&]() -> ErrorCode {
        absolute = sys::isAbsolutePath(utf8Of(path).c_str());
        return ALDRIX_OK;
    });
    setError(err, rc);
    return absolute;
}

ErrorCode textOut(const std::string& text, char* buffer, size_t* size) {
    return sys::utf8TextOut(text, buffer, size);
}

ErrorCode textOut(const std::string& text, wchar_t* buffer, size_t* size) {
    return sys::wideTextOut(text, buffer, size);
}

template <class Char>
ErrorCode accessablePath(const Char* path, Char* buffer, size_t* size) {
    if (isEmpty(path) || size == nullptr) {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        const std::string utf8 = utf8Of(path);
        if (!sys::isAbsolutePath(utf8.c_str())) {
            return ERR_NOT_ABSOLUTE;
        }
        return textOut(utf8, buffer, size);
    });
}

}  // namespace

ErrorCode CFilePathImpl::getFileDirFromFullPathA(const char* path, char* buffer, size_t* size) {
    return dirOf(path, buffer, size);
}

ErrorCode CFilePathImpl::getFileDirFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                                 size_t* size) {
    return dirOf(path, buffer, size);
}

ErrorCode CFilePathImpl::getFileNameFromFullPathA(const char* path, char* buffer, size_t* size) {
    return nameOf(path, buffer, size);
}

ErrorCode CFilePathImpl::getFileNameFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                                  size_t* size) {
    return nameOf(path, buffer, size);
}

ErrorCode CFilePathImpl::getFileDirAndNameFromFullPathA(const char* path, char* dir,
                                                        size_t* dirSize, char* name,
                                                        size_t* nameSize) {
    return dirAndNameOf(path, dir, dirSize, name, nameSize);
}

ErrorCode CFilePathImpl::getFileDirAndNameFromFullPathW(const wchar_t* path, wchar_t* dir,
                                                        size_t* dirSize, wchar_t* name,
                                                        size_t* nameSize) {
    return dirAndNameOf(path, dir, dirSize, name, nameSize);
}

bool CFilePathImpl::isEqualPathA(const char* a, const char* b, ErrorCode* err) {
    return equalPaths(a, b, err);
}

bool CFilePathImpl::isEqualPathW(const wchar_t* a, const wchar_t* b, ErrorCode* err) {
    return equalPaths(a, b, err);
}

bool CFilePathImpl::isSubPathA(const char* first, const char* second, bool flag, ErrorCode* err) {
    return subPath(first, second, flag, err);
}

bool CFilePathImpl::isSubPathW(const wchar_t* first, const wchar_t* second, bool flag,
                               ErrorCode* err) {
    return subPath(first, second, flag, err);
}

bool CFilePathImpl::isUNCPathA(const char* path, ErrorCode* err) {
    return uncPath(path, err);
}

bool CFilePathImpl::isUNCPathW(const wchar_t* path, ErrorCode* err) {
    return uncPath(path, err);
}

bool CFilePathImpl::isAbsolutePathA(const char* path, ErrorCode* err) {
    return absolutePath(path, err);
}

bool CFilePathImpl::isAbsolutePathW(const wchar_t* path, ErrorCode* err) {
    return absolutePath(path, err);
}

ErrorCode CFilePathImpl::getAccessablePathFromFullPathA(const char* path, char* buffer,
                                                        size_t* size) {
    return accessablePath(path, buffer, size);
}

ErrorCode CFilePathImpl::getAccessablePathFromFullPathW(const wchar_t* path, wchar_t* buffer,
                                                        size_t* size) {
    return accessablePath(path, buffer, size);
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_PATH, "IFilePath", 1, CFilePathImpl);

}  // namespace path
}  // namespace Aldrix
