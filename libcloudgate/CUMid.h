// The machine identifier ("umid"): made once, kept in a file outside the install directory,
// mirrored into the setting "agent.client.umid" and sent with the gateway's requests.
#pragma once

#include <mutex>
#include <string>

namespace gateway {

class GatewayEnvironment;

class CUMid {
public:
    // The process-wide object, made over the process's environment (where the identifier
    // file and the install directory are).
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

private:
    explicit CUMid(GatewayEnvironment& env);
    // Forgets the cached identifier, as a new process would start; the environment's reset
    // runs it.
    void _forgetCache();

    bool _getUMidFromLocal(std::string& out);
    bool _getCompatibilityUmid(std::string& out);
    static bool _genUMID(std::string& out);
    bool _setUMidToLocal(const std::string& umid, bool fileLockHeld);
    bool _storeUnlocked(const std::string& umid);

    GatewayEnvironment& m_env;
    std::mutex m_lock;
    std::string m_umid;
    // The cached identifier has not reached the identifier file yet.
    bool m_unsaved = false;
};

}  // namespace gateway
