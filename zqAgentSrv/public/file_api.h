// Path helpers shared by zqAgentSrv and zqAgent.
#pragma once

#include <string>

// The parent path: "/a/b" for "/a/b/c" and "/a/b/", "/" for "/c", empty for "c".
std::string get_dir(const std::string& path);
// The last path element: "c" for "/a/b/c", empty for "/a/b/".
std::string get_name(const std::string& path);
// Makes sure something exists at the absolute `path`: creates its directories and an empty
// file when nothing is there; an existing entry is left untouched. False for an empty or
// relative path, or when nothing could be created.
bool file_create(const std::string& path);
