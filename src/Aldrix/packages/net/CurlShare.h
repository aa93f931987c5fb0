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

// Easy handles of finished transfers, kept for the next ones: a new handle costs libcurl a
// wake-up socket pair made on its first transfer and closed with it, more than the rest of
// a small request on a kept connection. A kept handle is reset to libcurl's defaults and
// stays attached to the process share (set CURLOPT_SHARE again all the same).
// A spare handle, or null when none is kept.
CURL* takeSpareEasyHandle();
// Keeps `handle` (attached to the process share, no transfer running) after resetting it;
// false when enough are kept already or libcurl's table is not available: then the caller
// cleans it up.
bool keepSpareEasyHandle(CURL* handle);

}  // namespace Aldrix::net
