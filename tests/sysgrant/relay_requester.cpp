// Stands in for a process that asks for permission prompts: the framework, the package's
// request client, and requests as its control directory (RelayControl.h) says.
//
//   relay_requester CONTROL_DIR
//
// Commands: "req TYPE N ACTION NAME" (GUID number N; the client's answer in hexadecimal),
// "missing-row" (the package's entry once more, with a user that refuses "time.ITime"; its
// answer), "exit".
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "AldrixClient.h"
#include "ISysGrant.h"
#include "RelayControl.h"

namespace {

// Forwards everything but one identifier to the process's user.
class RefusingUser : public Aldrix::IAldrixUser {
public:
    // Keeps a borrowed pointer: `real` must outlive this object, which never releases it.
    explicit RefusingUser(Aldrix::IAldrixUser* real) : m_real(real) {}
    // Fixed numbers, since nothing is counted: addRef and release neither extend nor end this
    // object's life.
    uint32_t addRef() override { return 2; }
    uint32_t release() override { return 1; }
    // Not passed on: every query fails here, and the out pointer is left unwritten.
    Aldrix::ErrorCode queryInterface(const char*, void**) override { return 0xE0010002; }
    Aldrix::ErrorCode getBusinessName(char* b, size_t* l) const override {
        return m_real->getBusinessName(b, l);
    }
    Aldrix::ErrorCode getUserName(char* b, size_t* l) const override {
        return m_real->getUserName(b, l);
    }
    // The identifier must match exactly to be refused, and then `out` stays unwritten. Any other
    // one is created by the real user.
    Aldrix::ErrorCode createAldrixInterface(const char* id, void** out) const override {
        return std::strcmp(id, "time.ITime") == 0 ? 0xE0010012
                                                  : m_real->createAldrixInterface(id, out);
    }
    // The user made here comes from the real one, so it does not refuse anything on this object's
    // behalf.
    Aldrix::ErrorCode createAldrixUser(const char* b, const char* u,
                                       Aldrix::IAldrixUser** out) const override {
        return m_real->createAldrixUser(b, u, out);
    }

private:
    Aldrix::IAldrixUser* m_real;
};

// Lower case without a prefix: 0 gives "0", 0xE0010012 gives "e0010012".
std::string hex(Aldrix::ErrorCode rc) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", rc);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: relay_requester CONTROL_DIR\n");
        return 2;
    }
    Aldrix::ErrorCode rc = 0;
    Aldrix::IAldrixUser* user = Aldrix::_createAldrixDynamic(Aldrix::ProcessRole_Worker, &rc);
    if (user == nullptr) {
        return 2;
    }
    void* raw = nullptr;
    if (user->createAldrixInterface("SysGrant.ISysGrantUIClient", &raw) != 0 || raw == nullptr) {
        return 2;
    }
    auto* client = static_cast<SysGrant::ISysGrantUIClient*>(raw);
    // Serves on the main thread, one command at a time: a request that blocks holds back the next
    // command until it returns.
    relaytest::serveCommands(argv[1], [&](const std::string& line) -> std::string {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "req") {
            SysGrant::_SysGrantUIRequest request{};
            uint32_t n = 0;
            std::string name;
            in >> request.type >> n >> request.action;
            // The name is the rest of the line, so it may hold spaces: "req 1 7 2 My App" gives n
            // = 7 and the name "My App". Without one it stays empty.
            std::getline(in >> std::ws, name);
            request.size = sizeof(request);
            // Only data1 varies, so the same N always makes the same GUID and a test can repeat a
            // request on purpose.
            request.guid.data1 = n;
            request.guid.data2 = 0x5A;
            // Points into `name`, which has to live until the call below has returned.
            request.name = name.c_str();
            return hex(client->requestSysGrantUI(user, &request));
        }
        if (verb == "missing-row") {
            // readlink adds no terminator, so its result sets the length. The last slash is kept:
            // "/a/b/relay_requester" gives "/a/b/". When the link can't be read, the result is
            // empty and dlopen gets the bare library name.
            const std::string self = [] {
                char path[4096] = {};
                const ssize_t got = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
                const std::string exe(path, got > 0 ? static_cast<size_t>(got) : 0);
                return exe.substr(0, exe.rfind('/') + 1);
            }();
            // RTLD_NOLOAD only finds a library already in the process, so the entry called is that
            // of the loaded copy; otherwise the handle is null and the answer is "no entry".
            void* library = ::dlopen((self + "libSysGrant.dylib").c_str(), RTLD_NOW | RTLD_NOLOAD);
            auto entry =
                library != nullptr
                    ? reinterpret_cast<Aldrix::ErrorCode (*)(const char*, Aldrix::IAldrixPackage**,
                                                             Aldrix::IAldrixUser*, const char*)>(
                          ::dlsym(library, "createPackage"))
                    : nullptr;
            if (entry == nullptr) {
                return "no entry";
            }
            // Static, so a pointer to it that the package keeps stays valid after this command
            // ends.
            static RefusingUser refusing(user);
            Aldrix::IAldrixPackage* package = nullptr;
            // A statement of its own, so that the refused call is over before the real user is
            // passed in. The answer holds both codes, the refused one first.
            const std::string first = hex(entry("SysGrant", &package, &refusing, nullptr));
            // The real user again, so the client keeps its clock.
            return first + " " + hex(entry("SysGrant", &package, user, nullptr));
        }
        if (verb == "exit") {
            // serveCommands writes this answer out before it returns, so the test still receives
            // it.
            return "bye";
        }
        return "unknown";
    });
    return 0;
}
