#include "GatewayXml.h"

#include <sys/stat.h>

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
