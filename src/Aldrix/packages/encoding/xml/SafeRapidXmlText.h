// Reading and writing XML text around the parser: the nesting check made before parsing,
// and the printer used to save documents.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace Aldrix::encoding::xml {

// Whether no element of the NUL-terminated text opens deeper than `maxDepth` levels, as the
// parser would nest them. The check follows the parser's grammar; where the text leaves
// that grammar the parser stops with an error at that point, so the check stops there too.
bool xmlNestingWithin(const char* text, size_t maxDepth);

// Prints `root` in the parser library's indented layout: one tab per level, a line break
// after every node, an element whose only child is a text on one line. Text and attribute
// values for which `isRaw` answers true are written as they are (they were read from a
// file and hold their references as written); all other values are escaped.
std::string printXmlTree(const rapidxml::xml_node<char>* root,
                         const std::function<bool(const char*, size_t)>& isRaw);

}  // namespace Aldrix::encoding::xml
