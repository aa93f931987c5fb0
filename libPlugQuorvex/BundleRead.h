// The one reading rule of the plug-in's integer values (instruction bundles, settings): a
// zeroed 1024-byte buffer first; when the bundle answers that it is too small, one more read
// into a buffer of the length it reported. Any other failure, or a failed second read, is no
// value.
#pragma once

#include <cstdint>

#include "IDataBundle.h"

namespace PluginQuorvex {

// The signed 32-bit value (VALUETYPE 5) under `key`, or false when there is none. A stored
// value shorter than four bytes reads as if padded with zero bytes.
bool readBundleInt32(Aldrix::IDataBundleBase* bundle, const char* key, int32_t* value);

}  // namespace PluginQuorvex
