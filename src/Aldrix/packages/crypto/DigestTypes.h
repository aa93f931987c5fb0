// The digest kinds live with the file facts of the system layer, which hash files too.
#pragma once

#include "system/digesttypes.h"
