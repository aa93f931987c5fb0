// The path language of selectNodes and selectSingleNode: child ("/") and descendant ("//")
// steps, a start from the top of the tree, "." and "..", and a name test that is a name or
// "*". Names are compared byte for byte. No predicates, attributes, functions or positions.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace Aldrix::encoding::xml {

class CSafeRapidXmlXPathParser {
public:
    using XmlNode = rapidxml::xml_node<char>;

    struct _XPATH_ONE_LEVEL_ITEM {
        bool last = false;        // the path ends right after this step
        bool fromTop = false;     // first step, beginning with "/"
        bool descendant = false;  // began with two or more "/"
        bool parent = false;      // two or more "." before the name
        const char* name = nullptr;
        int32_t nameLength = -1;  // -1 no name, 0 "*"
    };

    // An ordered set of nodes without duplicates.
    class NodeSet {
    public:
        void add(XmlNode* n) {
            if (m_seen.insert(n).second) {
                m_nodes.push_back(n);
            }
        }
        bool empty() const { return m_nodes.empty(); }
        const std::vector<XmlNode*>& nodes() const { return m_nodes; }
        std::vector<XmlNode*> take() { return std::move(m_nodes); }

    private:
        std::vector<XmlNode*> m_nodes;
        std::unordered_set<XmlNode*> m_seen;
    };

    // Reads the step at `cursor` and moves past it; false when it cannot be read.
    static bool AnalyzeXPath(const char*& cursor, bool first, _XPATH_ONE_LEVEL_ITEM& step);
    // Evaluates one step over `set`.
    static NodeSet SelectNodes(const _XPATH_ONE_LEVEL_ITEM& step, const NodeSet& set);
    // Evaluates a last step for one result, stopping at the first match.
    static XmlNode* SelectOneNode(const _XPATH_ONE_LEVEL_ITEM& step, const NodeSet& set);

    enum class Result { Found, Nothing, Unreadable };
    // Runs the whole path from `start`. For a single selection `one` receives the node
    // found; otherwise `all` receives the final set.
    static Result select(XmlNode* start, const char* path, bool single, std::vector<XmlNode*>& all,
                         XmlNode*& one);

private:
    static NodeSet topAndParent(const _XPATH_ONE_LEVEL_ITEM& step, const NodeSet& set);
    static bool matches(const XmlNode* n, const _XPATH_ONE_LEVEL_ITEM& step);
    static void GetChildNodesByTagName(XmlNode* node, const _XPATH_ONE_LEVEL_ITEM& step,
                                       NodeSet& out);
    static XmlNode* GetChildNodeByTagName(XmlNode* node, const _XPATH_ONE_LEVEL_ITEM& step);
};

}  // namespace Aldrix::encoding::xml
