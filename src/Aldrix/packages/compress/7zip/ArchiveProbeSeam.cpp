#include "C7zlibImpl.h"

namespace Aldrix {
namespace compress {

// The system layer may not depend on packages, so its file-kind test learns of the archive
// probe through this hand-over at library load. The system layer's seam is not part of this
// tree yet; until it is, nothing is installed.
bool installArchiveProbe() {
    return false;
}

namespace {
const bool s_probeInstalled = installArchiveProbe();
}  // namespace

}  // namespace compress
}  // namespace Aldrix
