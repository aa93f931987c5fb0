// Result-code mapping and failure log lines shared by the database objects (internal).
#pragma once

#include <SQLiteCpp/Exception.h>

#include "AldrixDefs.h"

namespace Aldrix::database {

// A primary SQLite result code as a framework code (0xE0010000 for codes without an entry,
// the wrapper's own -1 included).
ErrorCode mapSqliteCode(int code);

// "db oper exception！err[<message>]，func[<func>]，line[<line>]！" at ERROR level; the mapped
// code.
ErrorCode logDbException(const SQLite::Exception& e, const char* func, int line);

// "db oper failed！sql_err[<code>]，sql[<what>]，func[_logDbOperFail]，line[<line>]！".
void logDbOperFail(int code, const char* what, int line);

}  // namespace Aldrix::database
