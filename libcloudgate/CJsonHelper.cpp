#include "CJsonHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "system/jsontext.h"
#include "system/safefile.h"

namespace gateway {

namespace {

// JsonCpp's own classic reader (comments kept) and compact writer: their exact output and
// comment handling are what the gateway's files and server bodies are made of.
bool parseText(const std::string& text, Json::Value& value) {
    return sys::json::jsoncppParse(text, value, true);
}

std::string fastWrite(const Json::Value& value) {
    return sys::json::jsoncppFastText(value);
}

// The name always holds the old content or the new one; a link at the name is replaced,
// never followed. A replaced file keeps its permissions, and the temporary file beside it
// never has more; what killed savers left beside it goes.
bool replaceWhole(const std::string& path, const std::string& data) {
    return sys::replaceFile(path.c_str(), data.data(), data.size(), 0666);
}

void createParents(const char* path) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
    }
}

}  // namespace

bool CJsonHelper::LoadJson(const char* path, Json::Value& value) {
    try {
        if (path == nullptr) {
            return false;
        }
        struct stat st {};
        if (::lstat(path, &st) != 0) {
            return false;
        }
        value = Json::Value();
        std::string text;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        return parseText(text, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::LoadJson(const std::string& json, Json::Value& value) {
    try {
        if (json.empty()) {
            return false;
        }
        value = Json::Value();
        return parseText(json, value);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::WriteJson(const char* path, const Json::Value& value) {
    try {
        if (path == nullptr || path[0] == '\0') {
            return false;
        }
        const std::string text = fastWrite(value);
        createParents(path);
        return replaceWhole(path, text);
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::WriteJson(const Json::Value& value, std::string& json) {
    try {
        std::string text = fastWrite(value);
        json.swap(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool CJsonHelper::_createEmptyStrorageFile(const char* path) {
    try {
        if (path == nullptr || path[0] == '\0') {
            return false;
        }
        createParents(path);
        return replaceWhole(path, fastWrite(Json::Value()));
    } catch (...) {
        return false;
    }
}

std::string CJsonHelper::compactText(const Json::Value& value) {
    std::string out;
    WriteJson(value, out);
    return out;
}

}  // namespace gateway
