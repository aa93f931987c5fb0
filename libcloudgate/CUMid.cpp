#include "CUMid.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <json/json.h>

#include "AldrixObject.h"
#include "CJsonHelper.h"
#include "GatewayEnvironment.h"
#include "GatewayLog.h"
#include "GlobalHelper.h"
#include "NamedMutex.h"
#include "system/safefile.h"

namespace gateway {

namespace {

constexpr char kIdentifierFile[] =
    "/etc/clsid.zq.id/CA3A6A79-120A-49F7-B811-536F7F8F9FA8/70035E785CDD.dat";
constexpr char kCompatibilityPath[] = "compatibility/hardware.id";
constexpr char kFileLockName[] = "UM_CA3A6A79-120A-49F7-B811-536F7F8F9FA8";
constexpr char kUmidKey[] = "agent.client.umid";

// The cross-process lock over the identifier and compatibility files, held for a scope. The
// named lock gives up after about a second; the holder then goes on without it.
class FileLock {
public:
    FileLock() : m_mutex(kFileLockName, nullptr) { m_mutex.lock(); }
    ~FileLock() { m_mutex.unlock(); }

private:
    Aldrix::NameMutex<1> m_mutex;
};

// The shared helper reads the identifier at its init, whoever runs that first, and never makes
// one. The helper's reader slot is constant-initialised, so this runs safely at load time.
const bool s_readerSet =
    (GlobalHelper::setUmidReader([]() { return CUMid::instance()->SimpleGetUMid(); }), true);

}  // namespace

CUMid* CUMid::instance() {
    static CUMid* s_instance = new CUMid(GatewayEnvironment::process());
    return s_instance;
}

CUMid::CUMid(GatewayEnvironment& env) : m_env(env) {
    m_env.onReset([this] { _forgetCache(); });
}

std::string CUMid::identifierPath() const {
    return m_env.identifierRoot() + kIdentifierFile;
}

void CUMid::_forgetCache() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_umid.clear();
    m_unsaved = false;
}

bool CUMid::getAndCalculateUMid(std::string& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_umid.empty()) {
        std::string found;
        if (_getUMidFromLocal(found) && !found.empty()) {
            m_umid = found;
        }
    }
    if (m_umid.empty()) {
        std::string made;
        if (!_genUMID(made)) {
            out.clear();
            return false;
        }
        m_umid = made;
        m_unsaved = !_setUMidToLocal(m_umid, false);
        if (!m_unsaved) {
            GW_LOG_TRACE << "重新生成的UMID: [ " << m_umid << " ]成功写入本地";
        }
    } else if (m_unsaved && _setUMidToLocal(m_umid, false)) {
        m_unsaved = false;
        GW_LOG_TRACE << "重新生成的UMID: [ " << m_umid << " ]成功写入本地";
    }
    out = m_umid;
    return true;
}

std::string CUMid::SimpleGetUMid() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_umid.empty()) {
        std::string found;
        if (_getUMidFromLocal(found) && !found.empty()) {
            m_umid = found;
        }
    }
    return m_umid;
}

bool CUMid::_getUMidFromLocal(std::string& out) {
    FileLock fileLock;
    sys::removeSaveLeftovers(identifierPath().c_str());
    std::string adopted;
    if (_getCompatibilityUmid(adopted)) {
        out = adopted;
        return true;
    }
    Json::Value document;
    if (!CJsonHelper::LoadJson(identifierPath().c_str(), document)) {
        return false;
    }
    if (!document.isObject()) {
        return false;
    }
    // A member JsonCpp cannot give as text (an array or object) counts as nothing found.
    try {
        out = document["UM"].asString();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CUMid::_getCompatibilityUmid(std::string& out) {
    const std::string dir = m_env.installDir();
    if (dir.empty()) {
        return false;
    }
    const std::string path = dir + kCompatibilityPath;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (content.empty() || !_setUMidToLocal(content, true)) {
        return false;
    }
    std::remove(path.c_str());
    out = content;
    return true;
}

bool CUMid::_genUMID(std::string& out) {
    uuid_t id;
    uuid_generate(id);
    char text[40] = {};
    uuid_unparse(id, text);
    out = text;
    return out.size() >= 30 && out.size() <= 36;
}

bool CUMid::_setUMidToLocal(const std::string& umid, bool fileLockHeld) {
    if (umid.empty()) {
        return false;
    }
    if (fileLockHeld) {
        return _storeUnlocked(umid);
    }
    FileLock fileLock;
    return _storeUnlocked(umid);
}

bool CUMid::_storeUnlocked(const std::string& umid) {
    std::string value = umid;
    (void)GlobalHelper::instance()->putAttrToLocalConf(kUmidKey, value);
    Json::Value document(Json::objectValue);
    document["UM"] = umid;
    return CJsonHelper::WriteJson(identifierPath().c_str(), document);
}

}  // namespace gateway
