// A stand-in of the user-interface package "lumra" for the agent executable's tests: the
// executor's event loop is a wait that ends on quitUI, and every call is recorded, one line
// each, in "lumra.record" beside the running executable. A test fixture, never product.
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AldrixPackageImpl.h"
#include "ILumraUI.h"

namespace {

using namespace Aldrix;

// Two objects are registered for one package, and what they are asked to do is appended to a
// shared text file through record. The executor joins two threads: execUI blocks until quitUI sets
// a flag, and a waiting quitUI blocks in turn until execUI has taken that flag. initUI has to come
// first, and the thread that makes the first call is the one execUI accepts. The second object
// keeps typed values under text keys, and its startUI writes out the one stored as "cmdline".
// createPackage initialises the package instance and hands it out.
std::mutex g_recordLock;

// For /opt/x/agent the last slash is at index 6, so 7 characters are kept and the result is
// /opt/x/lumra.record. If the link can't be read the path is empty, rfind gives npos, npos + 1
// wraps to 0, and the bare file name in the current directory is left.
std::string recordPath() {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "lumra.record";
}

// The stream is closed on return, so a line has left the process's buffers before the caller goes
// on. The executor calls this with m_lock held; the order is m_lock, then g_recordLock, and must
// not be reversed.
void record(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    std::ofstream out(recordPath(), std::ios::app);
    out << line << "\n";
}

// The nine bundle operations of an object that holds nothing.
template <class Base>
class EmptyBundle : public Base {
public:
    // These operations fail without touching their out parameters, so a caller has to go by the
    // return code.
    ErrorCode clearBundle() override { return ERR_GENERAL; }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return ERR_GENERAL; }
    ErrorCode hasBundleValue(const char*, bool&) override { return ERR_GENERAL; }
    ErrorCode eraseBundleValue(const char*) override { return ERR_GENERAL; }
    ErrorCode getBundleValueType(const char*, VALUETYPE&) override { return ERR_GENERAL; }
    ErrorCode putBundleValue(const char*, VALUETYPE, const void*, size_t, bool) override {
        return ERR_GENERAL;
    }
    ErrorCode getBundleValue(const char*, VALUETYPE, unsigned char*, size_t*) override {
        return ERR_GENERAL;
    }
    ErrorCode getBundleValueCount(size_t&) override { return ERR_GENERAL; }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return ERR_GENERAL; }
};

class CLumraUIExcutor
    : public CObjectBaseImpl<CLumraUIExcutor, EmptyBundle<lumra::ILumraUIExcutor>>,
      public singleton_object {
public:
    ErrorCode initUI(IAldrixUser* /*user*/) override {
        std::lock_guard<std::mutex> hold(m_lock);
        // Later calls succeed too, but add no line and keep the first caller's thread as the UI
        // thread.
        if (!m_initialised) {
            m_initialised = true;
            m_uiThread = std::this_thread::get_id();
            record("initUI");
        }
        return ALDRIX_OK;
    }

    ErrorCode execUI(IAldrixUser* /*user*/, bool quitOnLastWindowClosed) override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_initialised || std::this_thread::get_id() != m_uiThread) {
            return ERR_GENERAL;
        }
        // Written before the wait gives up the lock, so a quitUI that arrives during the loop is
        // recorded after this line.
        record(std::string("execUI quitOnLastWindowClosed=") +
               (quitOnLastWindowClosed ? "1" : "0"));
        // The predicate covers spurious wake-ups and also a quit requested before execUI was
        // entered: the flag is then already set and the wait ends at once.
        m_changed.wait(hold, [this] { return m_quitRequested; });
        // Taking the request back lets a later execUI block again until a new quitUI.
        m_quitRequested = false;
        m_taken = true;
        m_changed.notify_all();
        // The lock is still held here, so a quitUI woken by the notify can't return before this
        // line is in the record.
        record("execUI returned");
        return ALDRIX_OK;
    }

    ErrorCode quitUI(IAldrixUser* /*user*/, bool wait) override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_initialised) {
            return ERR_GENERAL;
        }
        record(std::string("quitUI wait=") + (wait ? "1" : "0"));
        m_quitRequested = true;
        // Without this reset, the true left by an earlier loop would let a waiting quitUI return
        // before execUI has seen the new request.
        m_taken = false;
        m_changed.notify_all();
        // On the UI thread a wait would block the very thread that has to run execUI on to its
        // end, so the request is just left set.
        if (wait && std::this_thread::get_id() != m_uiThread) {
            m_changed.wait(hold, [this] { return m_taken; });
        }
        return ALDRIX_OK;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_initialised = false;
    std::thread::id m_uiThread;
    bool m_quitRequested = false;
    bool m_taken = false;
};

class CLumraUIEx : public CObjectBaseImpl<CLumraUIEx, lumra::ILumraUIEx> {
public:
    ErrorCode clearBundle() override {
        m_values.clear();
        return ALDRIX_OK;
    }
    ErrorCode cloneBundle(IDataBundleBase*, bool) override { return ERR_GENERAL; }
    ErrorCode hasBundleValue(const char* key, bool& present) override {
        if (key == nullptr || key[0] == '\0') {
            return ERR_INVALID_ARG;
        }
        present = m_values.count(key) != 0;
        return ALDRIX_OK;
    }
    ErrorCode eraseBundleValue(const char* key) override {
        if (key == nullptr || key[0] == '\0') {
            return ERR_INVALID_ARG;
        }
        return m_values.erase(key) != 0 ? ALDRIX_OK : ERR_KEY_NOT_FOUND;
    }
    ErrorCode getBundleValueType(const char* key, VALUETYPE& type) override {
        if (key == nullptr || key[0] == '\0') {
            return ERR_INVALID_ARG;
        }
        auto it = m_values.find(key);
        // An absent key is still ALDRIX_OK here and shows as type -1, whereas getBundleValue
        // answers ERR_KEY_NOT_FOUND.
        type = it != m_values.end() ? it->second.first : static_cast<VALUETYPE>(-1);
        return ALDRIX_OK;
    }
    ErrorCode putBundleValue(const char* key, VALUETYPE type, const void* data, size_t length,
                             bool overwrite) override {
        if (key == nullptr || key[0] == '\0' || data == nullptr || length == 0) {
            return ERR_INVALID_ARG;
        }
        if (!overwrite && m_values.count(key) != 0) {
            return ERR_KEY_EXISTS;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The bytes are copied, so the caller may free data afterwards. Overwriting replaces the
        // type along with the bytes.
        m_values[key] = {type, std::vector<unsigned char>(bytes, bytes + length)};
        return ALDRIX_OK;
    }
    ErrorCode getBundleValue(const char* key, VALUETYPE type, unsigned char* buffer,
                             size_t* length) override {
        if (key == nullptr || key[0] == '\0' || length == nullptr) {
            return ERR_INVALID_ARG;
        }
        auto it = m_values.find(key);
        if (it == m_values.end()) {
            return ERR_KEY_NOT_FOUND;
        }
        if (it->second.first != type) {
            return ERR_TYPE_MISMATCH;
        }
        const auto& bytes = it->second.second;
        // A size query and a short buffer end alike: with 5 bytes stored and *length 3, nothing is
        // copied, *length becomes 5, and a second call with 5 bytes succeeds.
        if (buffer == nullptr || *length < bytes.size()) {
            *length = bytes.size();
            return ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, bytes.data(), bytes.size());
        *length = bytes.size();
        return ALDRIX_OK;
    }
    ErrorCode getBundleValueCount(size_t& count) override {
        count = m_values.size();
        return ALDRIX_OK;
    }
    ErrorCode getBundleKeyList(IBundleKeyList**) override { return ERR_GENERAL; }

    ErrorCode startUI(IAldrixUser* user) override {
        if (user == nullptr) {
            return ERR_INVALID_ARG;
        }
        auto it = m_values.find("cmdline");
        if (it == m_values.end()) {
            record("startUI cmdline absent");
            return ALDRIX_OK;
        }
        const auto& bytes = it->second.second;
        // The size counts the stored bytes while the text stops at the first null: the three bytes
        // '-', 'a', null give size=3 text=[-a]. The bound on strnlen keeps a value without a null
        // inside its vector.
        record("startUI cmdline type=" + std::to_string(static_cast<int>(it->second.first)) +
               " size=" + std::to_string(bytes.size()) + " text=[" +
               std::string(reinterpret_cast<const char*>(bytes.data()),
                           ::strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size())) +
               "]");
        return ALDRIX_OK;
    }

private:
    std::map<std::string, std::pair<VALUETYPE, std::vector<unsigned char>>> m_values;
};

using Package = AldrixPackageImplBase<lumra::PACKAGE_NAME_LUMRA>;

}  // namespace

ALDRIX_REGISTER_CREATOR(lumra::PACKAGE_NAME_LUMRA, "ILumraUIExcutor", 1, CLumraUIExcutor);
ALDRIX_REGISTER_CREATOR(lumra::PACKAGE_NAME_LUMRA, "ILumraUIEx", 1, CLumraUIEx);

ALDRIX_EXPORT ErrorCode createPackage(const char* name, IAldrixPackage** out, IAldrixUser* user,
                                      const char* /*workdir*/) {
    if (name == nullptr || out == nullptr || user == nullptr) {
        return ERR_INVALID_ARG;
    }
    if (std::strcmp(name, lumra::PACKAGE_NAME_LUMRA) != 0) {
        return ERR_NO_PACKAGE;
    }
    return guarded([&]() -> ErrorCode {
        Package* package = Package::instance();
        if (package == nullptr) {
            return ERR_OUT_OF_MEMORY;
        }
        // Runs before the out pointer is set, so a failed initialisation leaves the caller's
        // pointer as it was.
        const ErrorCode rc = package->initialize(user);
        if (rc != ALDRIX_OK) {
            return rc;
        }
        *out = package;
        return ALDRIX_OK;
    });
}
