#include "GatewayXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "GatewayLog.h"

namespace gateway {
namespace xml {

using namespace Aldrix::encoding::xml;

Aldrix::ErrorCode openGatewayConfigs(Aldrix::IAldrixUser* user, const std::string& path,
                                     const std::string& templatePath, SafeXmlDocumentPtr& doc,
                                     SafeXmlNodePtr& configs) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && ::lstat(templatePath.c_str(), &st) == 0) {
        std::error_code ec;
        std::filesystem::rename(templatePath, path, ec);
    }
    // The file holds the enrolment key: one left readable by others (an old install, a copy
    // by hand) is narrowed now, not only at the next save.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
            st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0) {
            GW_LOG_TRACE << "配置文件[" << path << "]的权限过宽，已收紧为0600";
        }
        ::close(fd);
    }
    doc = loadSafeXMLFile(user, path.c_str(), XmlType_Plain);
    if (!doc) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，_loadConfig无法执行，Gateway将使用默认参数！";
        return Aldrix::ERR_GENERAL;
    }
    SafeXmlNodePtr root = firstElementNamed(doc.get(), "gateway");
    if (!root) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[gateway]节点，_loadConfig无法执行，Gateway将使用默认参数！";
        return Aldrix::ERR_XML;
    }
    configs = root->selectSingleNode_inl("//configs");
    if (!configs) {
        GW_LOG_ERROR << "加载配置文件[" << path
                     << "]失败，找不到[configs]节点，_loadConfig无法执行，Gateway将使用默认参数！";
        return Aldrix::ERR_XML;
    }
    return Aldrix::ALDRIX_OK;
}

}  // namespace xml
}  // namespace gateway
