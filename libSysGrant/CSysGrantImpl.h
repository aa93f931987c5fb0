// The package-wide holder of the caller's user and of the framework interfaces the package
// requires (35 rows, created in order). One per process, made on first use, never freed.
#pragma once

#include <cstddef>
#include <mutex>

#include "IAldrix.h"
#include "packages/rpc/ISafeRpc.h"
#include "packages/time/ITime.h"

namespace SysGrant {

inline constexpr size_t kSysGrantRowCount = 35;

class CSysGrantImpl {
public:
    static CSysGrantImpl* instance();

    // Keeps `user` (the new one referenced before the old one is released) and creates the
    // whole table anew. 0; 0xE0010002 at the first row that cannot be created (logged), the
    // rows before it created, the rows after it keeping what they held; 0xE0010004 null user.
    Aldrix::ErrorCode init(Aldrix::IAldrixUser* user);

    // One reference each for the caller (released by it); null when not there.
    Aldrix::IAldrixUser* user();
    Aldrix::rpc::ISafeRpcManager* rpcManager();
    Aldrix::time::ITime* time();
    // Whether row `index` holds an interface.
    bool hasRow(size_t index);

    struct Row {
        const char* name;
        const char* identifier;
        void (*release)(void* object);
    };
    static const Row kRows[kSysGrantRowCount];

private:
    CSysGrantImpl() = default;
    Aldrix::ErrorCode __createUsefulInterfaces();

    std::mutex m_lock;
    Aldrix::IAldrixUser* m_user = nullptr;
    void* m_objects[kSysGrantRowCount] = {};
};

}  // namespace SysGrant
