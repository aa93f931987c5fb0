// The libraries' form of the binding, compiled into the probe beside the executables' form.
#include "AldrixClient.h"

void* lookupWithLibraryForm(const char* symbol, Aldrix::ErrorCode* err) {
    return Aldrix::_getAldrixLibraryFunc(symbol, err);
}
