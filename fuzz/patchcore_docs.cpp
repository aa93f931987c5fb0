// The documents the update core reads from the server and from its own disk, fed the same
// bytes: a channel configuration, a module index and "local.file.json". Any bytes are read or
// refused without a crash, and what is accepted is safe to use: batches that become directory
// names stay one plain piece, every file of an index has a one-component name and a target
// directory below the install directory outside the areas no update may write, and every
// recorded file is in the document.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CLocalUpdateConfig.h"
#include "CPatchCoreServiceImpl.h"
#include "CRemoteUpdateConfig.h"
#include "UpdatePaths.h"
#include "support/FuzzFramework.h"
#include "support/FuzzScratch.h"
#include "support/MemFile.h"

extern "C" Aldrix::ErrorCode createPackage(const char* name, Aldrix::IAldrixPackage** out,
                                           Aldrix::IAldrixUser* user, const char* workdir);

namespace {

namespace fs = std::filesystem;

// The service with its interfaces made and a work directory of its own below the temporary
// directory, removed when the process ends.
update::CPatchCoreServiceImpl* service() {
    static update::CPatchCoreServiceImpl* s_service = [] {
        const std::string& s_scratch = zqfuzz::scratchDir("patchcore");
        const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
        Aldrix::IAldrixPackage* package = nullptr;
        if (createPackage("update", &package, zqfuzz::frameworkUser(),
                          fs::relative(s_scratch, exeDir).c_str()) != 0) {
            std::abort();
        }
        update::CPatchCoreServiceImpl* made = update::CPatchCoreServiceImpl::instance();
        if (made->_init() != 0 || made->installDir().empty()) {
            std::abort();
        }
        return made;
    }();
    return s_service;
}

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool onePiece(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

bool below(const std::string& dir, const std::string& root) {
    if (dir.compare(0, root.size(), root) != 0 || dir.find('\0') != std::string::npos) {
        return false;
    }
    const std::string rest = "/" + dir.substr(root.size());
    return rest.find("//") == std::string::npos && rest.find("/./") == std::string::npos &&
           rest.find("/../") == std::string::npos &&
           (rest.size() < 2 || rest.compare(rest.size() - 2, 2, "/.") != 0) &&
           (rest.size() < 3 || rest.compare(rest.size() - 3, 3, "/..") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    update::CPatchCoreServiceImpl* svc = service();
    const std::string text(reinterpret_cast<const char*>(data), size);

    update::CRemoteUpdateConfig remote(*svc);
    if (!text.empty() && remote.parse("program", text.c_str()) == 0) {
        check(remote.channelVersion().empty() ||
              (onePiece(remote.channelVersion()) &&
               remote.channelVersion().find("..") == std::string::npos));
        for (const auto& m : remote.modules()) {
            check(m.first == m.second.name);
        }
    }

    static zqfuzz::MemFile file;
    file.fill(data, size);
    remote.files().clear();
    if (remote._parseUpdateModuleIndex("m", file.path()) == 0) {
        for (const update::_FILE_UPDATE_INFO& f : remote.files()) {
            check(onePiece(f.name));
            check(below(f.path, svc->installDir()));
            check(update::refusedUpdateArea(f.path, f.name, svc->installDir(), svc->updateDir()) ==
                  nullptr);
            check(f.state == -1 && f.localFile.empty());
        }
    }

    Json::Value document;
    std::map<std::string, update::_FILE_LOCAL_INFO> files;
    bool parsed = false;
    if (update::parseFileState(text, document, files, parsed) == 0) {
        check(parsed && document.isObject());
        for (const auto& f : files) {
            check(document.isMember(f.first));
        }
    } else {
        check(document.isNull());
    }
    return 0;
}
