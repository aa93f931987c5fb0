#include "FileUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "AldrixObject.h"
#include "CQuorvexPlugin.h"
#include "ISettingStrorage.h"
#include "PlugLog.h"
#include "PluginQuorvex.h"
#include "packages/encoding/xml/ISafeRapidXmlDOM.h"
#include "packages/net/CNetBaseLoader.h"
#include "packages/os/IOS.h"
#include "system/fdio.h"

namespace PluginQuorvex {

using Aldrix::ErrorCode;
using namespace Aldrix::encoding::xml;
using namespace Aldrix::net;

namespace {

constexpr char kGatewayConfig[] = "framework/gateway.xml";
constexpr char kNetConfig[] = "framework/NetConfig.xml";
constexpr char kCaBundle[] = "framework/cacert.pem";
constexpr char kUploadInterface[] = "logfileUpload";
constexpr long kTransferSeconds = 30;

typedef CURLcode (*PFN_curl_global_init)(long);
typedef void (*PFN_curl_global_cleanup)();
typedef CURL* (*PFN_curl_easy_init)();
typedef void (*PFN_curl_easy_cleanup)(CURL*);
typedef CURLcode (*PFN_curl_easy_perform)(CURL*);
typedef curl_slist* (*PFN_curl_slist_append)(curl_slist*, const char*);
typedef void (*PFN_curl_slist_free_all)(curl_slist*);
typedef void (*PFN_curl_formfree)(curl_httppost*);

template <class F>
F proc(CURL_PROC_INDEX index) {
    return curlProcAs<F>(netBaseLoader(), index);
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens `path` for the streamed part: a regular file only (a FIFO or device would block or
// never end), opened without waiting. Null with errno set when it cannot be.
FilePtr openRegularFile(const std::string& path, curl_off_t* size) {
    Aldrix::FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return FilePtr();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return FilePtr();
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return FilePtr();
    }
    FILE* file = ::fdopen(fd.get(), "rb");
    if (file == nullptr) {
        return FilePtr();
    }
    fd.release();
    *size = static_cast<curl_off_t>(st.st_size);
    return FilePtr(file);
}

// The element behind `node`, or empty.
SafeXmlElementPtr asElement(ISafeRapidXmlDOMNode* node) {
    SafeXmlElementPtr element;
    if (node != nullptr) {
        node->queryInterface(ALDRIXInterface_package_ISafeRapidXmlDOMElement,
                             element.receiveVoid());
    }
    return element;
}

std::string attribute(ISafeRapidXmlDOMElement* element, const char* name) {
    const char* value = element->getAttribute_unsafe(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The "config" elements below "//configs" of the document at `path` whose root is `root`:
// 0, or the code the caller returns; `what` names the caller's purpose in the lines logged.
ErrorCode selectConfigs(Aldrix::IAldrixUser* user, const std::string& path, const char* root,
                        SafeXmlDocumentPtr* document, SafeXmlNodeListPtr* configs,
                        const char* loadFailed, const char* noRoot, const char* noConfigs) {
    *document = loadSafeXMLFile(user, path.c_str(), XmlType_Plain);
    if (!*document) {
        PQ_LOG_ERROR << "加载配置文件[" << path << loadFailed;
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlNodePtr rootNode = getRootNode(document->get(), root);
    if (!rootNode) {
        PQ_LOG_ERROR << "加载配置文件[" << path << noRoot;
        return Aldrix::ERR_XML;
    }
    SafeXmlNodePtr section = (*document)->selectSingleNode_inl("//configs");
    if (!section) {
        PQ_LOG_ERROR << "加载配置文件[" << path << noConfigs;
        return Aldrix::ERR_XML;
    }
    *configs = section->selectNodes_inl("config");
    return *configs ? ErrorCode(0) : ErrorCode(Aldrix::ERR_XML);
}

}  // namespace

FileUpload::FileUpload(Aldrix::IAldrixUser* user) : m_user(user) {}

Aldrix::IAldrixUser* FileUpload::_user() const {
    return m_user != nullptr ? m_user : CQuorvexPlugin::instance()->frameworkUser();
}

ErrorCode FileUpload::uploadFile(Aldrix::IAldrixUser* user, const std::string& path,
                                 const _TASK_CONTENT& content) {
    const ErrorCode rc = _init();
    if (rc != 0) {
        PQ_LOG_ERROR << "文件上传初始化失败！错误码[" << std::hex << rc << "],文件上传失败！";
        return rc;
    }
    return _uploadFile(user, path, content);
}

ErrorCode FileUpload::_init() {
    ErrorCode rc = _initUserInfo();
    if (rc != 0) {
        PQ_LOG_ERROR << "获取用户uuid，umid失败，错误码[" << std::hex << rc << "],文件上传失败！";
        return rc;
    }
    rc = _initDomain();
    if (rc != 0) {
        return rc;
    }
    return _initCertFilePath();
}

ErrorCode FileUpload::_initUserInfo() {
    Aldrix::IAldrixUser* user = _user();
    Aldrix::_smart_ptr_t<Aldrix::_object_NAME<Aldrix::ISettingStrorage,
                                              Aldrix::ALDRIXInterface_package_ISettingStrorage>>
        store;
    ErrorCode rc = user != nullptr
                       ? user->createAldrixInterface(
                             Aldrix::ALDRIXInterface_package_ISettingStrorage, store.receiveVoid())
                       : ErrorCode(Aldrix::ERR_NO_INTERFACE);
    if (rc == 0 && !store) {
        rc = Aldrix::ERR_NO_INTERFACE;
    }
    if (rc != 0) {
        PQ_LOG_TRACE << "获取缓存区指针失败，错误码[" << std::hex << rc
                     << "]，读取用户注册信息失败！";
        return rc;
    }
    rc = store->openStrorage("agent.common.attr");
    if (rc != 0) {
        PQ_LOG_TRACE << "打开文件缓存区失败，错误码[" << std::hex << rc
                     << "]，读取用户注册信息失败！";
        return rc;
    }
    m_uuid = store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(uuid_storage, "", &rc);
    if (rc != 0) {
        PQ_LOG_TRACE << "打开文件缓存区失败，错误码[" << std::hex << rc << "]，读取uuid信息失败！";
        return rc;
    }
    m_umid = store->getBundleValueTemplate<std::string, Aldrix::VT_UTF8>(umid_storage, "", &rc);
    if (rc != 0) {
        PQ_LOG_TRACE << "打开文件缓存区失败，错误码[" << std::hex << rc
                     << "]，读取用户umid信息失败！";
        return rc;
    }
    return 0;
}

std::string FileUpload::_installDirectory() const {
    Aldrix::IAldrixUser* user = _user();
    Aldrix::_smart_ptr_t<
        Aldrix::_object_NAME<Aldrix::os::IOS, Aldrix::os::ALDRIXInterface_package_IOS>>
        os;
    if (user == nullptr ||
        user->createAldrixInterface(Aldrix::os::ALDRIXInterface_package_IOS, os.receiveVoid()) !=
            0 ||
        !os) {
        return std::string();
    }
    char dir[1024] = {};
    size_t length = sizeof(dir) - 1;
    return os->getCurProcessDirectoryA(dir, &length) == 0 ? std::string(dir) : std::string();
}

ErrorCode FileUpload::_initDomain() {
    const std::string installDir = _installDirectory();
    const std::string gatewayConfig = installDir + kGatewayConfig;
    const std::string netConfig = installDir + kNetConfig;
    Aldrix::IAldrixUser* user = _user();
    m_host.clear();
    m_uploadUrl.clear();
    ErrorCode rc = _loadHostFromGatewayConfig(user, gatewayConfig);
    if (rc != 0) {
        PQ_LOG_ERROR << "从配置文件[" << gatewayConfig << "]加载host失败，错误码[" << std::hex << rc
                     << "],url获取失败！";
        return rc;
    }
    rc = _combineDomain(user, netConfig);
    if (rc != 0) {
        PQ_LOG_ERROR << "从配置文件[" << netConfig << "加载端口号和接口内容失败，错误码["
                     << std::hex << rc << "],url获取失败！";
        return rc;
    }
    return 0;
}

ErrorCode FileUpload::_loadHostFromGatewayConfig(Aldrix::IAldrixUser* user,
                                                 const std::string& path) {
    SafeXmlDocumentPtr document;
    SafeXmlNodeListPtr configs;
    const ErrorCode rc = selectConfigs(
        user, path, "gateway", &document, &configs, "]失败，host获取失败",
        "]失败，找不到[gateway]节点，host获取失败", "]失败，找不到[configs]节点，host获取失败！");
    if (rc != 0) {
        return rc;
    }
    SafeXmlNodePtr node;
    while (configs->nextNode(node.receive()) == 0 && node) {
        SafeXmlElementPtr element = asElement(node.get());
        if (!element) {
            continue;
        }
        const std::string name = attribute(element.get(), "name");
        const std::string value = attribute(element.get(), "value");
        if (!name.empty() && !value.empty() && name == "host") {
            m_host = value;
        }
    }
    return 0;
}

ErrorCode FileUpload::_combineDomain(Aldrix::IAldrixUser* user, const std::string& path) {
    if (m_host.empty()) {
        PQ_LOG_ERROR << "host为空，初始化域名失败！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlDocumentPtr document;
    SafeXmlNodeListPtr configs;
    const ErrorCode rc =
        selectConfigs(user, path, "NetConfig", &document, &configs, "]失败，获取域名失败！",
                      "]失败，找不到[NetConfig]节点，获取域名失败！",
                      "]失败，找不到[configs]节点，获取域名失败！");
    if (rc != 0) {
        return rc;
    }
    SafeXmlNodePtr node;
    while (configs->nextNode(node.receive()) == 0 && node) {
        SafeXmlElementPtr element = asElement(node.get());
        if (!element) {
            continue;
        }
        const std::string name = attribute(element.get(), "name");
        const std::string api = attribute(element.get(), "API");
        const std::string port = attribute(element.get(), "port");
        const std::string protocol = attribute(element.get(), "protocol");
        if (!name.empty() && !api.empty() && !port.empty() && !protocol.empty() &&
            name == kUploadInterface) {
            m_uploadUrl = protocol + "://" + m_host + ":" + port + api;
        }
    }
    return 0;
}

ErrorCode FileUpload::_initCertFilePath() {
    m_caPath = _installDirectory() + kCaBundle;
    return 0;
}

size_t FileUpload::read_callback(char* buffer, size_t size, size_t count, void* stream) {
    const size_t read = std::fread(buffer, size, count, static_cast<FILE*>(stream));
    std::fprintf(stderr, "*** We read %ld bytes from file\n", static_cast<long>(read));
    return read;
}

size_t FileUpload::write_data(char* data, size_t size, size_t count, void* response) {
    const size_t bytes = size * count;
    auto* text = static_cast<std::string*>(response);
    if (text->size() < kMaxResponseBytes) {
        text->append(data, std::min(bytes, kMaxResponseBytes - text->size()));
    }
    return bytes;
}

ErrorCode FileUpload::_uploadFile(Aldrix::IAldrixUser* user, const std::string& path,
                                  const _TASK_CONTENT& content) {
    PQ_LOG_TRACE << "开始上传文件[" << path << "]";
    PQ_LOG_TRACE << "上传参数[ "
                 << "md5: " << content.digest << ";"
                 << "uuid:" << m_uuid << ";"
                 << "umid:" << m_umid << ";"
                 << "taskId:" << content.taskId << "]";
    if (user != nullptr) {
        netBaseLoader()->setUser(user);
    }

    // The streamed part reads from this file; one that cannot be opened ends the upload here.
    curl_off_t size = 0;
    FilePtr file = openRegularFile(path, &size);
    if (!file) {
        PQ_LOG_ERROR << "打开文件[" << path << "]失败，lastErr[" << errno << "]，文件上传失败！";
        return Aldrix::ERR_FILE_OPEN;
    }

    if (auto globalInit = proc<PFN_curl_global_init>(CURL_PROC_curl_global_init)) {
        globalInit(CURL_GLOBAL_ALL);
    }
    auto easyInit = proc<PFN_curl_easy_init>(CURL_PROC_curl_easy_init);
    CURL* curl = easyInit != nullptr ? easyInit() : nullptr;
    if (curl == nullptr) {
        PQ_LOG_TRACE << "curl初始化失败！";
        if (auto globalCleanup = proc<PFN_curl_global_cleanup>(CURL_PROC_curl_global_cleanup)) {
            globalCleanup();
        }
        return Aldrix::ERR_GENERAL;
    }

    curl_slist* headers = nullptr;
    if (auto append = proc<PFN_curl_slist_append>(CURL_PROC_curl_slist_append)) {
        headers = append(headers, "Content-Type: multipart/form-data");
    }
    Curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Curl_easy_setopt(curl, CURLOPT_URL, m_uploadUrl.c_str());
    Curl_easy_setopt(curl, CURLOPT_POST, 1L);

    const std::string taskId = std::to_string(content.taskId);
    curl_httppost* form = nullptr;
    curl_httppost* last = nullptr;
    const std::pair<const char*, const std::string*> fields[] = {{"uuid", &m_uuid},
                                                                 {"umid", &m_umid},
                                                                 {"task_id", &taskId},
                                                                 {"md5", &content.digest},
                                                                 {"file", &path}};
    for (const auto& [name, value] : fields) {
        Curl_formadd(&form, &last, CURLFORM_COPYNAME, name, CURLFORM_COPYCONTENTS, value->c_str(),
                     CURLFORM_END);
    }
    Curl_formadd(&form, &last, CURLFORM_COPYNAME, "file", CURLFORM_STREAM, file.get(),
                 CURLFORM_CONTENTLEN, size, CURLFORM_CONTENTTYPE, "application/octet-stream",
                 CURLFORM_FILENAME, path.c_str(), CURLFORM_END);
    Curl_easy_setopt(curl, CURLOPT_HTTPPOST, form);

    std::string response;
    Curl_easy_setopt(curl, CURLOPT_CAINFO, m_caPath.c_str());
    Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    Curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FileUpload::read_callback);
    Curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferSeconds);
    Curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTransferSeconds);
    Curl_easy_setopt(curl, CURLOPT_PROXY, "");
    Curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FileUpload::write_data);
    Curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);

    auto perform = proc<PFN_curl_easy_perform>(CURL_PROC_Curl_easy_perform_wrapper);
    const int curlCode = perform != nullptr ? perform(curl) : CURLE_FAILED_INIT;
    long httpCode = 0;
    Curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
    PQ_LOG_TRACE << "文件上传结束，"
                 << "HTTP响应码[" << httpCode << "]，"
                 << "CURL响应码[" << curlCode << "]";
    PQ_LOG_TRACE << "服务端返回参数[" << response << "]";

    file.reset();
    if (auto cleanup = proc<PFN_curl_easy_cleanup>(CURL_PROC_curl_easy_cleanup)) {
        cleanup(curl);
    }
    if (auto formFree = proc<PFN_curl_formfree>(CURL_PROC_curl_formfree)) {
        formFree(form);
    }
    if (auto freeAll = proc<PFN_curl_slist_free_all>(CURL_PROC_curl_slist_free_all)) {
        freeAll(headers);
    }
    if (auto globalCleanup = proc<PFN_curl_global_cleanup>(CURL_PROC_curl_global_cleanup)) {
        globalCleanup();
    }

    if (curlCode == CURLE_OK && httpCode == 200 && response.find("success") != std::string::npos) {
        return 0;
    }
    PQ_LOG_ERROR << "文件上传失败！";
    return Aldrix::ERR_GENERAL;
}

}  // namespace PluginQuorvex
