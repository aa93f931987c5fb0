// The machine identifier ("umid"): made once, kept in a file outside the install directory,
// mirrored into the setting "agent.client.umid" and sent with the gateway's requests.
#pragma once

#include <mutex>
#include <string>

namespace gateway {

class CUMid {
public:
    // The process-wide object.
    static CUMid* instance();

    // The identifier in *out, made and stored when none is stored. When it cannot be stored
    // (the file's directory not writable) the new identifier is kept for the process all the
    // same, so every request of the run carries the same one, and storing is tried again on
    // later calls. False with *out empty only when no identifier could be made.
    bool getAndCalculateUMid(std::string& out);
    // The identifier when one is cached or stored (the compatibility file is adopted on the
    // way); the empty text otherwise. Never makes a new one.
    std::string SimpleGetUMid();

    // The identifier file's path.
    std::string identifierPath() const;

    // Tests place the identifier file below their own directory. Not reachable from outside
    // the library: the shipped product always uses the absolute path.
    void _setRootForTest(const std::string& root);
    // Tests: the directory that stands for the install directory (compatibility file).
    void _setInstallDirForTest(const std::string& dir);
    // Forgets the cached identifier (tests: a new process).
    void _resetCacheForTest();

private:
    CUMid() = default;

    bool _getUMidFromLocal(std::string& out);
    bool _getCompatibilityUmid(std::string& out);
    static bool _genUMID(std::string& out);
    bool _setUMidToLocal(const std::string& umid, bool fileLockHeld);
    bool _storeUnlocked(const std::string& umid);

    std::mutex m_lock;
    std::string m_umid;
    // The cached identifier has not reached the identifier file yet.
    bool m_unsaved = false;
    std::string m_root;
    std::string m_installDirForTest;
};

}  // namespace gateway
