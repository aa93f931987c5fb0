// The few response header values a resumable download reads: the validator of the body
// (ETag, else Last-Modified) and where a partial answer's bytes lie (Content-Range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Aldrix::net::download {

struct ResponseHeaders {
    long status = 0;  // of the last status line seen
    std::string etag;
    std::string lastModified;
    bool hasRange = false;  // a well-formed "bytes first-last/total"
    uint64_t rangeFirst = 0;
    uint64_t rangeLast = 0;
    uint64_t rangeTotal = 0;  // 0 when the server gave "*"
    bool hasLength = false;   // a well-formed Content-Length
    uint64_t contentLength = 0;

    // Takes one header line as libcurl hands it (with its CR LF). A status line starts the
    // record afresh, so the headers of an interim answer (100 Continue) are forgotten.
    void take(const char* line, size_t length);
    // What an If-Range may carry: a strong ETag, else Last-Modified, else "".
    std::string validator() const;
    // The length of the whole body this answer is (part of): the total of a 206's range, a
    // 200's Content-Length; 0 when the answer does not tell.
    uint64_t completeLength() const;
};

// "bytes first-last/total" (total may be "*"); false for anything else, including
// last < first, last >= total, or numbers beyond 64 bits.
bool parseContentRange(const std::string& value, uint64_t& first, uint64_t& last, uint64_t& total);

}  // namespace Aldrix::net::download
