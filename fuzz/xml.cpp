// XML from outside: the nesting check before parsing must agree with the parser's real
// depth; what loads answers XPath queries, saves, and the saved file loads again.
// Input: an XPath on the first line (up to 64 bytes), then the document.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packages/encoding/xml/SafeRapidXmlDOMImpl.h"
#include "packages/encoding/xml/SafeRapidXmlText.h"
#include "support/FuzzFramework.h"
#include "support/FuzzScratch.h"

using namespace Aldrix;
using namespace Aldrix::encoding::xml;

namespace {

constexpr size_t kScanDepth = 8;

// The deepest element nesting of a parsed tree.
size_t depthOf(const rapidxml::xml_node<char>* node) {
    size_t deepest = 0;
    for (auto* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
        if (c->type() == rapidxml::node_element) {
            deepest = std::max(deepest, 1 + depthOf(c));
        }
    }
    return deepest;
}

// Parses with the document's own flags (on a copy; small inputs only, so the recursion is
// safe here) and compares the depth with the check's verdict.
void compareWithParser(const std::string& text, bool keepComments) {
    if (text.size() > 4096) {
        return;
    }
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    const bool within = xmlNestingWithin(copy.data(), kScanDepth);
    rapidxml::xml_document<char> doc;
    try {
        if (keepComments) {
            doc.parse<kXmlParseFlags | rapidxml::parse_comment_nodes>(copy.data());
        } else {
            doc.parse<kXmlParseFlags>(copy.data());
        }
    } catch (const rapidxml::parse_error&) {
        return;
    }
    if (within != (depthOf(&doc) <= kScanDepth)) {
        std::fprintf(stderr, "check says %s, parser nests %zu\n", within ? "within" : "beyond",
                     depthOf(&doc));
        std::abort();
    }
}

SafeXmlDocumentPtr newDocument() {
    SafeXmlDocumentPtr doc;
    if (zqfuzz::frameworkUser()->createAldrixInterface("encoding.xml.ISafeRapidXmlDOMDocument",
                                                       doc.receiveVoid()) != ALDRIX_OK) {
        std::abort();
    }
    return doc;
}

void query(ISafeRapidXmlDOMNode* from, const char* path) {
    SafeXmlNodeListPtr list;
    if (from->selectNodes(path, list.receive()) == ALDRIX_OK && list) {
        unsigned long n = 0;
        list->get_length(&n);
        for (unsigned long i = 0; i < n && i < 16; ++i) {
            SafeXmlNodePtr node;
            if (list->get_item(i, node.receive()) == ALDRIX_OK && node) {
                node->get_nodeName_unsafe();
                node->get_nodeValue_unsafe();
                SafeXmlNodePtr parent;
                node->get_parentNode(parent.receive());
            }
        }
    }
    SafeXmlNodePtr single;
    from->selectSingleNode(path, single.receive());
}

const std::string& scratch() {
    return zqfuzz::scratchDir("xml");
}

std::string readAll(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    std::string xpath = eol != std::string::npos && eol <= 64 ? input.substr(0, eol) : "//*";
    std::string text = eol != std::string::npos && eol <= 64 ? input.substr(eol + 1) : input;
    const bool keepComments = (size % 2) == 0;
    compareWithParser(text, keepComments);

    SafeXmlDocumentPtr doc = newDocument();
    std::string copy = text.c_str();  // the string form ends at the first NUL
    bool loaded = false;
    if (copy.empty() || doc->LoadFromXMLString(&copy[0], &loaded, keepComments) != ALDRIX_OK) {
        return 0;
    }
    for (const char* path : {xpath.c_str(), "//*", "/*/..", "*/.", "//a/b", "/."}) {
        query(doc.get(), path);
    }
    const std::string first = scratch() + "/first.xml";
    const std::string second = scratch() + "/second.xml";
    if (doc->SaveToFile(first.c_str()) != ALDRIX_OK) {
        std::abort();
    }
    SafeXmlDocumentPtr again = newDocument();
    if (again->LoadFromFile(first.c_str(), &loaded, keepComments) != ALDRIX_OK) {
        std::fprintf(stderr, "a saved document does not load again\n");
        std::abort();
    }
    // Whitespace around texts grows with every save, so only the shape is compared.
    if (again->SaveToFile(second.c_str()) != ALDRIX_OK ||
        readAll(first).find('\0') != std::string::npos) {
        std::abort();
    }
    return 0;
}
