#pragma once

namespace Aldrix::database {

// Whether SQLite could be loaded (by this first call, when it is the first). The database
// package, and SQLiteCpp linked into it, call SQLite through the forwarding functions of
// SQLiteLibrary.cpp, which load the library on the first call; a caller checks this before it
// opens a database so a missing library is reported as such (ERR_NOT_FOUND).
bool sqliteLoaded();

}  // namespace Aldrix::database
