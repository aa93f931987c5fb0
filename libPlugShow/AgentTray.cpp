#include "AgentTray.h"

namespace AgentTray {

std::string productName = kDefaultProductName;
std::string appName = kDefaultProductName;
std::string productVersion;
std::string avVersion;
bool isHipsInstalled = false;
std::atomic<bool> silentStatus{false};
std::atomic<bool> productNameRead{false};

bool isPathSafeName(const std::string& name) {
    return !name.empty() && name.size() <= 250 && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

std::string bundleName(const std::string& name) {
    return isPathSafeName(name) ? name : std::string(kDefaultProductName);
}

}  // namespace AgentTray
