// What the remote-uninstall task shares with the uninstaller, which lies outside the agent:
// the locks an uninstallation holds while it runs, and where the one-time proof is left.
#pragma once

#include <string>

namespace PluginQuorvex {

inline constexpr char kUninstMasterLock[] =
    "Global\\zqAgent_Uninst_Master_0583291b-8888-6666-5555-9484bb4f10ed";
inline constexpr char kUninstWorkerLock[] =
    "Global\\zqAgent_Uninst_Worker_0583291b-8888-6666-5555-9484bb4f10ed";
// Key of section "plugbase": the Base64 text of the encrypted proof.
inline constexpr char kUninstProofKey[] = "A6337450-1AFD-418C-ACFD-8016FAF5DDFE";

// True when the named lock cannot be taken now: another process holds it, or it cannot be
// opened. A lock that does not exist yet is created by the probe.
bool checkMutexExist(const char* name);

// A new random run identifier: upper-case hexadecimal, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::string genGuid();

// The text whose SHA-256 the server sends as the task's key: {"umid":<umid>,"task_id":<id>}
// written without blanks.
std::string uninstCheckText(const std::string& umid, int32_t taskId);

}  // namespace PluginQuorvex
