// The display plug-in's process-wide product state: what the product settings settle at load
// and the tray, the notices and the exit protection read afterwards.
#pragma once

#include <atomic>
#include <string>

namespace AgentTray {

// Written once by the product settings before the tray starts; read without a lock after.
extern std::string productName;
extern std::string appName;
extern std::string productVersion;
extern std::string avVersion;
extern bool isHipsInstalled;
// Changed by the strategy thread while the tray reads it.
extern std::atomic<bool> silentStatus;
// Whether the product settings could read the product name (its absence counts as read: the
// default name holds); the bundle restore stays idle until they could.
extern std::atomic<bool> productNameRead;

inline constexpr char kDefaultProductName[] = "Korvane Agent";
inline constexpr char installModeKey[] = "install_mode";
inline constexpr char installInteractiveMode[] = "interactive";
inline constexpr char installSilentMode[] = "silent";
inline constexpr char silentModeKey[] = "silent_mode";
inline constexpr char agentIconFileName[] = "agent.ico";

// Whether a product name, which the server chooses, may name a bundle in the applications
// directory: not empty, at most 250 bytes, no "/" and no NUL, and neither "." nor "..".
bool isPathSafeName(const std::string& name);
// The name the product's bundle carries on disk: `name` when it is path-safe, else the
// default product name.
std::string bundleName(const std::string& name);

}  // namespace AgentTray
