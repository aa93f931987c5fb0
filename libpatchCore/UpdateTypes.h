// The records a run keeps of modules and files, on the server's side and on the machine's.
#pragma once

#include <cstdint>
#include <string>

namespace update {

// One module of the channel configuration.
struct _MODULE_UPDATE_INFO {
    std::string name;
    std::string version;
    std::string url;  // its index cabinet, host rewritten in local deployment
    std::string md5;  // of the index cabinet
    std::string sha1;
    uint64_t size = 0;  // the largest the index cabinet may be; 0: none declared
};

// One file of a selected module's index. Its target is path followed by name.
struct _FILE_UPDATE_INFO {
    std::string name;  // the key in the index's "files": one path component
    std::string ver;
    std::string url;  // its cabinet, host rewritten in local deployment
    std::string md5;  // of the unpacked file
    std::string sha1;
    uint64_t size = 0;      // the largest the file's cabinet may be; 0: none declared
    std::string path;       // the target directory, expanded and below the install directory
    std::string localFile;  // the unpacked new file, once downloaded
    int32_t state = -1;     // -1 until downloaded and verified, then 0
};

// One installed module as the module service reports it.
struct _MODULE_LOCAL_INFO {
    std::string name;
    std::string version;
    int32_t state = -11;  // 1 installed; -11 when no state could be read
};

// One entry of "local.file.json".
struct _FILE_LOCAL_INFO {
    std::string name;
    std::string ver;
    std::string md5;
    std::string path;
};

}  // namespace update
