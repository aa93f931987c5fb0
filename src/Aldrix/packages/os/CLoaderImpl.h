// The process-wide "os.ILoader" object: opens shared libraries for the framework and its
// clients, with the maker's signature checked on the very file that is loaded.
#pragma once

#include <functional>
#include <string>

#include "AldrixObject.h"
#include "ILoader.h"

namespace Aldrix {
namespace os {
namespace loader {

class CLoaderImpl : public CObjectBaseImpl<CLoaderImpl, ILoader>, public singleton_object {
public:
    CLoaderImpl() = default;
    // A loader that calls `afterVerify` with the path after a verified file passed its check
    // and before it is handed to the dynamic linker (the process's loader calls nothing).
    explicit CLoaderImpl(std::function<void(const char* path)> afterVerify)
        : m_afterVerify(std::move(afterVerify)) {}

    void* loadByPathA(IAldrixUser* user, const char* path, bool verify, ErrorCode* err) override;
    void* loadByPathW(IAldrixUser* user, const wchar_t* path, bool verify, ErrorCode* err) override;
    void* getFuncAddress(IAldrixUser* user, void*& handle, const char* name,
                         ErrorCode* err) override;

private:
    void* load(const std::string& path, bool verify, ErrorCode& rc);
    void* loadVerified(const std::string& path, ErrorCode& rc);

    const std::function<void(const char* path)> m_afterVerify;
};

}  // namespace loader
}  // namespace os
}  // namespace Aldrix
