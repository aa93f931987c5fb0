#include "CSafeRapidXmlXPathParser.h"

#include <cstring>

namespace Aldrix::encoding::xml {

namespace {

bool isTerminator(char c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case '>':
        case '?':
            return true;
        default:
            return false;
    }
}

using XmlNode = CSafeRapidXmlXPathParser::XmlNode;

// The next node after `n` in document order within the subtree of `root` (n itself
// excluded), or null at the end. Iterative: trees edited through the DOM can be deep.
XmlNode* nextInSubtree(XmlNode* n, const XmlNode* root) {
    if (XmlNode* child = n->first_node()) {
        return child;
    }
    while (n != root) {
        if (XmlNode* sibling = n->next_sibling()) {
            return sibling;
        }
        n = n->parent();
    }
    return nullptr;
}

}  // namespace

bool CSafeRapidXmlXPathParser::AnalyzeXPath(const char*& cursor, bool first,
                                            _XPATH_ONE_LEVEL_ITEM& step) {
    step = _XPATH_ONE_LEVEL_ITEM();
    const char* p = cursor;
    if (*p == '\0') {
        return false;
    }
    int slashes = 0;
    while (*p == '/') {
        ++slashes;
        ++p;
    }
    step.descendant = slashes >= 2;
    step.fromTop = first && slashes >= 1;
    int dots = 0;
    while (*p == '.') {
        ++dots;
        ++p;
    }
    step.parent = dots >= 2;
    const char* name = p;
    while (*p != '\0' && !isTerminator(*p)) {
        ++p;
    }
    if (p > name) {
        if (*name == '*') {
            step.name = nullptr;
            step.nameLength = 0;
        } else {
            step.name = name;
            step.nameLength = static_cast<int32_t>(p - name);
        }
    }
    if (*p == '\0') {
        step.last = true;
        if (!first && slashes == 1 && step.nameLength < 0) {
            return false;
        }
    } else if (p == cursor) {
        return false;
    }
    cursor = p;
    return true;
}

bool CSafeRapidXmlXPathParser::matches(const XmlNode* n, const _XPATH_ONE_LEVEL_ITEM& step) {
    if (step.nameLength < 0) {
        return true;
    }
    if (n->type() != rapidxml::node_element) {
        return false;
    }
    return step.nameLength == 0 || (n->name_size() == static_cast<size_t>(step.nameLength) &&
                                    std::memcmp(n->name(), step.name, n->name_size()) == 0);
}

CSafeRapidXmlXPathParser::NodeSet CSafeRapidXmlXPathParser::topAndParent(
    const _XPATH_ONE_LEVEL_ITEM& step, const NodeSet& set) {
    NodeSet current;
    if (step.fromTop) {
        if (!set.empty()) {
            XmlNode* top = set.nodes().front();
            while (top->parent() != nullptr) {
                top = top->parent();
            }
            if (top->type() == rapidxml::node_document) {
                current.add(top);
            }
        }
    } else {
        for (XmlNode* n : set.nodes()) {
            current.add(n);
        }
    }
    if (step.parent) {
        NodeSet parents;
        for (XmlNode* n : current.nodes()) {
            if (XmlNode* p = n->parent()) {
                parents.add(p);
            }
        }
        return parents;
    }
    return current;
}

void CSafeRapidXmlXPathParser::GetChildNodesByTagName(XmlNode* node,
                                                      const _XPATH_ONE_LEVEL_ITEM& step,
                                                      NodeSet& out) {
    if (!step.descendant) {
        for (XmlNode* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
            if (matches(c, step)) {
                out.add(c);
            }
        }
        return;
    }
    for (XmlNode* n = nextInSubtree(node, node); n != nullptr; n = nextInSubtree(n, node)) {
        if (matches(n, step)) {
            out.add(n);
        }
    }
}

XmlNode* CSafeRapidXmlXPathParser::GetChildNodeByTagName(XmlNode* node,
                                                         const _XPATH_ONE_LEVEL_ITEM& step) {
    if (!step.descendant) {
        for (XmlNode* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
            if (matches(c, step)) {
                return c;
            }
        }
        return nullptr;
    }
    for (XmlNode* n = nextInSubtree(node, node); n != nullptr; n = nextInSubtree(n, node)) {
        if (matches(n, step)) {
            return n;
        }
    }
    return nullptr;
}

CSafeRapidXmlXPathParser::NodeSet CSafeRapidXmlXPathParser::SelectNodes(
    const _XPATH_ONE_LEVEL_ITEM& step, const NodeSet& set) {
    NodeSet current = topAndParent(step, set);
    if (step.nameLength < 0 && !step.descendant) {
        return current;
    }
    NodeSet result;
    for (XmlNode* n : current.nodes()) {
        GetChildNodesByTagName(n, step, result);
    }
    return result;
}

XmlNode* CSafeRapidXmlXPathParser::SelectOneNode(const _XPATH_ONE_LEVEL_ITEM& step,
                                                 const NodeSet& set) {
    NodeSet current = topAndParent(step, set);
    if (step.nameLength < 0 && !step.descendant) {
        return current.empty() ? nullptr : current.nodes().front();
    }
    for (XmlNode* n : current.nodes()) {
        if (XmlNode* found = GetChildNodeByTagName(n, step)) {
            return found;
        }
    }
    return nullptr;
}

CSafeRapidXmlXPathParser::Result CSafeRapidXmlXPathParser::select(XmlNode* start, const char* path,
                                                                  bool single,
                                                                  std::vector<XmlNode*>& all,
                                                                  XmlNode*& one) {
    NodeSet set;
    set.add(start);
    const char* cursor = path;
    bool first = true;
    for (;;) {
        _XPATH_ONE_LEVEL_ITEM step;
        if (!AnalyzeXPath(cursor, first, step)) {
            return Result::Unreadable;
        }
        first = false;
        if (single && step.last) {
            one = SelectOneNode(step, set);
            return one != nullptr ? Result::Found : Result::Nothing;
        }
        NodeSet next = SelectNodes(step, set);
        if (next.empty() || step.last) {
            if (single) {
                return Result::Nothing;
            }
            all = next.take();
            return all.empty() ? Result::Nothing : Result::Found;
        }
        set = std::move(next);
    }
}

}  // namespace Aldrix::encoding::xml
