// libcurl's declarations as every deliverable compiles them: the form interface stays in use
// (its deprecation is silenced, not its functions).
#pragma once

#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION
#endif
#include <curl/curl.h>
