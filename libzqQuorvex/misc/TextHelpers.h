// Small text helpers shared by the plug-in host's classes.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "AldrixDefs.h"

namespace Quorvex {

// An error code as the logs write it: lower-case hexadecimal without a prefix.
inline std::string hexText(Aldrix::ErrorCode code) {
    std::ostringstream s;
    s << std::hex << code;
    return s.str();
}

// The non-empty pieces of a list ("A;C;B;", "base;scan"; "a#b" with '#').
inline std::vector<std::string> splitList(const std::string& list, char separator = ';') {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream s(list);
    while (std::getline(s, piece, separator)) {
        if (!piece.empty()) {
            out.push_back(piece);
        }
    }
    return out;
}

}  // namespace Quorvex
