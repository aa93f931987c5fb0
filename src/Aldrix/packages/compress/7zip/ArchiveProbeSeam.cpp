#include "C7zlibImpl.h"
#include "system/fileutil.h"

namespace Aldrix {
namespace compress {

// The system layer may not depend on packages, so its file-kind test learns of the archive
// probe through this hand-over at library load.
bool installArchiveProbe() {
    sys::setArchiveProbe(&Aldrix::compress::archiveProbe);
    return true;
}

namespace {
const bool s_probeInstalled = installArchiveProbe();
}  // namespace

}  // namespace compress
}  // namespace Aldrix
