#include "CAldrix.h"

namespace Aldrix {

// The base directory and the main configuration come with the "os" package and the XML
// document; until then the framework runs on its defaults.
ErrorCode CAldrix::_defineBaseDir() {
    return ERR_NOT_IMPL;
}

}  // namespace Aldrix
