#include "packages/database/SQLiteSupport.h"

#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix::database {

ErrorCode mapSqliteCode(int code) {
    if (code < 0) {
        return ERR_GENERAL;
    }
    switch (code & 0xFF) {
        case 0:
            return ALDRIX_OK;
        case 3:
            return 0xE00110C8;
        case 4:
            return 0xE00110C9;
        case 5:
            return 0xE00110CA;
        case 6:
            return 0xE00110CB;
        case 8:
            return 0xE00110CC;
        case 10:
            return 0xE00110CD;
        case 11:
        case 26:
            return 0xE00110C7;
        case 13:
            return 0xE00110CE;
        case 14:
            return 0xE00110C4;
        case 15:
            return 0xE00110CF;
        case 17:
            return 0xE00110D1;
        case 18:
            return 0xE00110D2;
        case 19:
            return 0xE00110D4;
        case 20:
            return 0xE00110D5;
        case 21:
            return 0xE00110D6;
        case 22:
            return 0xE00110D7;
        case 101:
            return 0xE00110C3;
        default:
            return ERR_GENERAL;
    }
}

ErrorCode logDbException(const SQLite::Exception& e, const char* func, int line) {
    ALDRIX_LOG_ERROR << "db oper exception！err[" << e.what() << "]，func[" << func << "]，line["
                     << line << "]！";
    return mapSqliteCode(e.getErrorCode());
}

void logDbOperFail(int code, const char* what, int line) {
    ALDRIX_LOG_ERROR << "db oper failed！sql_err[" << code << "]，sql[" << what
                     << "]，func[_logDbOperFail]，line[" << line << "]！";
}

}  // namespace Aldrix::database
