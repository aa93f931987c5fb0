// What the launcher and the guard say to each other over the guard's socket: no header, no
// framing; the launcher sends the 16 bytes of the launch command, the guard answers a signed
// 32-bit result in the machine's byte order (0: the agent is launched). The guard stand-in of
// the tests includes this header, so both sides share the one value.
#pragma once

#include <cstdint>

namespace zqlaunch {

// The GUID layout: the first three fields in the machine's byte order, then eight bytes.
struct LaunchGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(LaunchGuid) == 16, "the launch command is 16 bytes");

// {6A1F3C27-9B4E-4D85-A2C3-5E07D19B8F46}
inline constexpr LaunchGuid GUID_LAUNCH_AGENT = {
    0x6A1F3C27, 0x9B4E, 0x4D85, {0xA2, 0xC3, 0x5E, 0x07, 0xD1, 0x9B, 0x8F, 0x46}};

// The guard's socket file name under "data/rpc/" of the install directory.
inline constexpr char kGuardSocketName[] = "pipe.process.agent.guard";

}  // namespace zqlaunch
