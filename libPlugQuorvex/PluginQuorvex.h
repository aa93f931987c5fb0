// Names and texts shared by the parts of the task plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AldrixDefs.h"

namespace PluginQuorvex {

// The plug-in configuration, in the plug-in directory of the install directory.
inline constexpr char uploadLogConfig[] = "PlugQuorvex.xml";
// The packed runtime-log archive, in the job's temporary directory.
inline constexpr char logCabFileName[] = "log.cab";
// Keys of the settings section "agent.common.attr".
inline constexpr char uuid_storage[] = "agent.client.uuid";
inline constexpr char umid_storage[] = "agent.client.umid";

// Task feedback of the runtime-log job: the status code is the index of its text.
inline constexpr const char* responseDetails[] = {
    "任务执行成功",     "文件超过设定的大小，任务执行失败",
    "任务执行失败",     "文件残留清除失败",
    "枚举信息失败",     "复制文件失败",
    "日志文件压缩失败", "日志文件加密失败",
    "计算文件MD5失败",  "文件传输失败",
};
inline constexpr size_t kResponseDetailCount = sizeof(responseDetails) / sizeof(responseDetails[0]);

// The detail text of a status code ("" for a code without one).
inline const char* responseDetail(int32_t status) {
    return status >= 0 && static_cast<size_t>(status) < kResponseDetailCount
               ? responseDetails[status]
               : "";
}

// Results of task handlers.
inline constexpr Aldrix::ErrorCode kTaskNotHandled = 0x80000000;
inline constexpr Aldrix::ErrorCode kTaskParametersInvalid = 0xE001001D;

}  // namespace PluginQuorvex
