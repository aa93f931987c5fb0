#include "SafeRapidXmlText.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Aldrix::encoding::xml {

namespace {

using XmlNode = rapidxml::xml_node<char>;

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool isNodeNameChar(char c) {
    return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?';
}
bool isAttributeNameChar(char c) {
    return isNodeNameChar(c) && c != '<' && c != '=' && c != '!';
}

const char* skipSpace(const char* p) {
    while (isSpace(*p)) {
        ++p;
    }
    return p;
}

// Just past the first `end` at or after p, or null when the text ends first.
const char* skipPast(const char* p, const char* end) {
    const char* found = std::strstr(p, end);
    return found != nullptr ? found + std::strlen(end) : nullptr;
}

// "<?xml" followed by whitespace, any case, as the parser tells a declaration from a
// processing instruction; `p` is just past "<?".
bool isXmlDeclarationStart(const char* p) {
    return (p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') &&
           (p[2] == 'l' || p[2] == 'L') && isSpace(p[3]);
}

// Past a run of attributes (name, "=", quoted value, each followed by optional whitespace),
// or null where the parser would stop with an error.
const char* skipAttributes(const char* p) {
    while (isAttributeNameChar(*p)) {
        while (isAttributeNameChar(*p)) {
            ++p;
        }
        p = skipSpace(p);
        if (*p != '=') {
            return nullptr;
        }
        p = skipSpace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            return nullptr;
        }
        p = std::strchr(p + 1, quote);
        if (p == nullptr) {
            return nullptr;
        }
        p = skipSpace(p + 1);
    }
    return p;
}

}  // namespace

bool xmlNestingWithin(const char* text, size_t maxDepth) {
    size_t depth = 0;
    const char* p = text;
    while (p != nullptr && *p != '\0') {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '/') {
            if (depth > 0) {
                --depth;
            }
            p = std::strchr(p, '>');
            p = p != nullptr ? p + 1 : nullptr;
        } else if (*p == '?') {
            ++p;
            if (isXmlDeclarationStart(p)) {
                // The parser reads the declaration's attributes as an element's: a "?>" inside
                // a quoted value does not end it.
                p = skipAttributes(skipSpace(p + 4));
                if (p == nullptr || p[0] != '?' || p[1] != '>') {
                    return true;
                }
                p += 2;
            } else {
                p = skipPast(p, "?>");
            }
        } else if (*p == '!') {
            if (std::strncmp(p, "!--", 3) == 0) {
                p = skipPast(p + 3, "-->");
            } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
                p = skipPast(p + 8, "]]>");
            } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && isSpace(p[8])) {
                p += 9;
                while (*p != '\0' && *p != '>') {
                    if (*p == '[') {
                        int brackets = 1;
                        ++p;
                        while (brackets > 0 && *p != '\0') {
                            brackets += (*p == '[') - (*p == ']');
                            ++p;
                        }
                    } else {
                        ++p;
                    }
                }
                p = *p == '>' ? p + 1 : nullptr;
            } else {
                p = std::strchr(p, '>');
                p = p != nullptr ? p + 1 : nullptr;
            }
        } else {
            // An element: name, attributes (name = quoted value), then ">" or "/>".
            const char* name = p;
            while (isNodeNameChar(*p)) {
                ++p;
            }
            if (p == name) {
                return true;
            }
            p = skipAttributes(skipSpace(p));
            if (p == nullptr) {
                return true;
            }
            if (*p == '>') {
                if (++depth > maxDepth) {
                    return false;
                }
                ++p;
            } else if (p[0] == '/' && p[1] == '>') {
                p += 2;
            } else {
                return true;
            }
        }
    }
    return true;
}

namespace {

void appendExpanded(std::string& out, const char* p, size_t n, char noExpand) {
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == noExpand) {
            out += c;
            continue;
        }
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
}

class Printer {
public:
    explicit Printer(const std::function<bool(const char*, size_t)>& isRaw) : m_isRaw(isRaw) {}

    std::string print(const XmlNode* root) {
        // An explicit stack: documents edited through the DOM may nest deeper than any
        // parsed one, and printing must not run out of stack.
        m_stack.push_back({root, 0, false});
        while (!m_stack.empty()) {
            Frame f = m_stack.back();
            m_stack.pop_back();
            if (f.closing) {
                if (f.node->type() == rapidxml::node_element) {
                    tabs(f.indent);
                    m_out += "</";
                    m_out.append(f.node->name(), f.node->name_size());
                    m_out += '>';
                }
                m_out += '\n';
                continue;
            }
            printNode(f.node, f.indent);
        }
        return std::move(m_out);
    }

private:
    struct Frame {
        const XmlNode* node;
        int indent;
        bool closing;
    };

    void tabs(int n) { m_out.append(static_cast<size_t>(n), '\t'); }

    void value(const char* p, size_t n, char noExpand) {
        if (n == 0) {
            return;
        }
        if (m_isRaw(p, n)) {
            m_out.append(p, n);
        } else {
            appendExpanded(m_out, p, n, noExpand);
        }
    }

    void attributes(const XmlNode* node) {
        for (auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
            m_out += ' ';
            m_out.append(a->name(), a->name_size());
            m_out += '=';
            const char* v = a->value();
            size_t n = a->value_size();
            char quote = std::memchr(v, '"', n) != nullptr ? '\'' : '"';
            m_out += quote;
            value(v, n, quote == '\'' ? '"' : '\'');
            m_out += quote;
        }
    }

    void pushChildren(const XmlNode* node, int indent) {
        size_t mark = m_stack.size();
        for (const XmlNode* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
            m_stack.push_back({c, indent, false});
        }
        std::reverse(m_stack.begin() + static_cast<std::ptrdiff_t>(mark), m_stack.end());
    }

    void printNode(const XmlNode* n, int indent) {
        switch (n->type()) {
            case rapidxml::node_document:
                m_stack.push_back({n, 0, true});
                pushChildren(n, 0);
                return;
            case rapidxml::node_element: {
                tabs(indent);
                m_out += '<';
                m_out.append(n->name(), n->name_size());
                attributes(n);
                const XmlNode* child = n->first_node();
                if (child == nullptr && n->value_size() == 0) {
                    m_out += "/>\n";
                    return;
                }
                m_out += '>';
                if (child == nullptr ||
                    (child->next_sibling() == nullptr && child->type() == rapidxml::node_data)) {
                    const XmlNode* holder = child != nullptr ? child : n;
                    value(holder->value(), holder->value_size(), '\0');
                    m_out += "</";
                    m_out.append(n->name(), n->name_size());
                    m_out += ">\n";
                    return;
                }
                m_out += '\n';
                m_stack.push_back({n, indent, true});
                pushChildren(n, indent + 1);
                return;
            }
            case rapidxml::node_data:
                tabs(indent);
                value(n->value(), n->value_size(), '\0');
                break;
            case rapidxml::node_cdata:
                tabs(indent);
                m_out += "<![CDATA[";
                m_out.append(n->value(), n->value_size());
                m_out += "]]>";
                break;
            case rapidxml::node_declaration:
                tabs(indent);
                m_out += "<?xml";
                attributes(n);
                m_out += "?>";
                break;
            case rapidxml::node_comment:
                tabs(indent);
                m_out += "<!--";
                m_out.append(n->value(), n->value_size());
                m_out += "-->";
                break;
            case rapidxml::node_doctype:
                tabs(indent);
                m_out += "<!DOCTYPE ";
                m_out.append(n->value(), n->value_size());
                m_out += '>';
                break;
            case rapidxml::node_pi:
                tabs(indent);
                m_out += "<?";
                m_out.append(n->name(), n->name_size());
                m_out += ' ';
                m_out.append(n->value(), n->value_size());
                m_out += "?>";
                break;
        }
        m_out += '\n';
    }

    const std::function<bool(const char*, size_t)>& m_isRaw;
    std::vector<Frame> m_stack;
    std::string m_out;
};

}  // namespace

std::string printXmlTree(const XmlNode* root,
                         const std::function<bool(const char*, size_t)>& isRaw) {
    return Printer(isRaw).print(root);
}

}  // namespace Aldrix::encoding::xml
