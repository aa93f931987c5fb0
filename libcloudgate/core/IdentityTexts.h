// Checks on the identity texts the management server hands out, before the gateway keeps
// them, writes them to its files or puts them into header lines.
#pragma once

#include <string>

namespace gateway {

// 1 to 64 of [0-9A-Za-z_-].
bool isValidUuidText(const std::string& text);
// Not empty, at most 256 bytes, no control character (below 0x20 and 0x7F).
bool isValidNameText(const std::string& text);
// An IPv4 or IPv6 address in text form.
bool isValidIpText(const std::string& text);
// The enrolment key as logs show it: "****" and its last four characters.
std::string maskedKey(const std::string& key);

}  // namespace gateway
