// JSON text as the update core reads and writes it: documents from the server and its own
// state file parsed with a nesting cap, and the state file rendered in JsonCpp's indented
// layout.
#pragma once

#include <json/json.h>

#include <string>

#include "AldrixDefs.h"

namespace update {

// Deepest container nesting accepted. The documents read here nest four levels; JsonCpp
// recurses once per level and throws past about a thousand.
inline constexpr unsigned kMaxDocumentNesting = 64;

// Parses `text` with JsonCpp's classic reader, comments allowed and not kept. 0xE0010009 for
// text that is not JSON or nests deeper than kMaxDocumentNesting (`root` is then null). A
// document that is the JSON null parses; callers decide what they accept. Never throws.
Aldrix::ErrorCode parseDocument(const std::string& text, Json::Value& root);

// `value` in JsonCpp's styled layout: three spaces per level, "name" : value, members in byte
// order of their names. May throw.
std::string styledText(const Json::Value& value);

}  // namespace update
