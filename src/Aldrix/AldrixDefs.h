// Basic types, error codes and constants shared by every deliverable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Aldrix {

// Result of nearly every operation: 0 is success, framework failures are 0xE001xxxx.
typedef uint32_t ErrorCode;

// Error codes used across the framework and its clients.
enum : ErrorCode {
    ALDRIX_OK = 0,
    ERR_GENERAL = 0xE0010000,           // general failure
    ERR_NOT_IMPL = 0xE0010001,          // not implemented / not served on this platform
    ERR_NO_INTERFACE = 0xE0010002,      // interface not supported or object not created
    ERR_OUT_OF_MEMORY = 0xE0010003,     // out of memory
    ERR_INVALID_ARG = 0xE0010004,       // invalid argument
    ERR_BUFFER_TOO_SMALL = 0xE0010005,  // buffer too small; needed length returned
    ERR_CONVERT = 0xE0010007,           // text that cannot be converted
    ERR_TOO_LARGE = 0xE0010008,         // over a size limit
    ERR_JSON_SHAPE = 0xE0010009,        // JSON of the wrong shape
    ERR_SYMBOL_NOT_FOUND = 0xE001000A,  // symbol not found
    ERR_XML = 0xE001000C,               // XML unreadable / required node missing
    ERR_NOT_FOUND = 0xE001000D,         // library or file not found
    ERR_NO_EXE_PATH = 0xE0010010,       // the running executable's path cannot be found
    ERR_NOT_SIGNED = 0xE0010011,        // library not signed by a trusted signer
    ERR_NO_PACKAGE = 0xE0010012,        // package not found
    ERR_NOT_PERMITTED = 0xE0010013,     // not permitted
    ERR_VALUE_KIND = 0xE0010014,        // a value kind that cannot be written
    ERR_TIMEOUT = 0xE0010016,           // no reply in time / not served here
    ERR_NOT_ABSOLUTE = 0xE001001F,      // a path that must be absolute is not
    ERR_GONE = 0xE0010020,              // object gone or absent
    ERR_DLOPEN = 0xE0010030,            // the dynamic linker refused a library
    ERR_ORIGIN_EMPTY = 0xE0010032,      // the download-origin attribute is empty
    ERR_ALREADY_DEFINED = 0xE0011001,   // a name that may be defined only once is defined
    ERR_LOGGER_NOT_OPEN = 0xE0011010,   // write to a logger that is not opened
    ERR_KEY_NOT_FOUND = 0xE0011030,     // key not in the bundle
    ERR_TYPE_MISMATCH = 0xE0011031,     // stored value of another type
    ERR_KEY_EXISTS = 0xE0011032,        // key exists and may not be overwritten
    ERR_EMPTY_MEMBER = 0xE0011033,      // an empty mapped member name
    ERR_FILE_OPEN = 0xE0011060,         // a file cannot be opened
    ERR_POOL_FULL = 0xE0011091,         // task dropped: thread pool or its queue full
    ERR_DATAFILE_TYPE = 0xE00110B1,     // a data-file type outside 1 to 4
    ERR_NOT_GENUINE = 0xE00110B2,       // a data file that is not genuine
    ERR_AGENT_NOT_SIGNED = 0xE00110DB,  // an agent program without the maker's signature
    ERR_NO_CONSOLE_USER = 0xE00110DF,   // no console user
    ERR_NO_INTERFACE_LIST = 0xE00110E0,
    ERR_INTERFACE_NOT_LISTED = 0xE00110E1,
};

// Role of the process that started the framework.
enum ProcessRole : int32_t {
    ProcessRole_Other = -1,
    ProcessRole_Guard = 1,
    ProcessRole_Master = 2,
    ProcessRole_Worker = 3,
    ProcessRole_Helper = 4,
    ProcessRole_Tester = 0x10000,
};

}  // namespace Aldrix

// Log levels: a message of level L is written when L is at least the threshold.
enum LOG_LEVEL : int32_t {
    LOG_LEVEL_ALL = 0,
    LOG_LEVEL_DIAGNOSE = 3,
    LOG_LEVEL_DEBUG = 5,
    LOG_LEVEL_TRACE = 10,
    LOG_LEVEL_WARNING = 15,
    LOG_LEVEL_ERROR = 35,
    LOG_LEVEL_CRITICAL = 40,
};

using Aldrix::ErrorCode;

#define ALDRIX_EXPORT extern "C" __attribute__((visibility("default")))
