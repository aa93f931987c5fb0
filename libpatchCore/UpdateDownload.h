// The update core's one way to fetch a server file: a blocking download through the
// framework's downloader that verifies an HTTPS server's certificate and host name against
// the product's own CA bundle "framework/cacert.pem" (so a locally deployed server with its
// own CA is reached), and cancels a transfer still running after 60 seconds.
#pragma once

#include <string>

#include "AldrixDefs.h"

namespace update {

class CPatchCoreServiceImpl;

inline constexpr char kProductCaBundle[] = "framework/cacert.pem";

// Downloads `url` into `path` (replaced only by a complete body) reading at most
// `declaredSize` bytes (0: the service's download cap). 0; 0xE0010004 bad arguments;
// 0xE0011102 time-out; 0xE0010008 the body was larger; 0xE0010000 any other failure (a
// refused certificate, an HTTP status other than 200, a target another transfer is writing).
ErrorCode downloadServerFile(CPatchCoreServiceImpl& service, const std::string& url,
                             const std::string& path, uint64_t declaredSize);

}  // namespace update
