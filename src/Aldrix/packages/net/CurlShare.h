// libAldrix's transfers share one libcurl share object per process: connections, TLS
// sessions and name lookups, so repeated transfers to one server reuse one connection.
#pragma once

#include "packages/net/CurlDefs.h"

namespace Aldrix::net {

// Binds the libcurl table to the framework's super user (every transfer of libAldrix goes
// through it) and answers whether the table is available.
bool bindCurlTableToSuperUser();

// The process-wide share, made on first use with its own libcurl global-init reference and
// never freed; null when libcurl's table is not available.
CURLSH* processCurlShare();

}  // namespace Aldrix::net
