// The subset of the requirement language that the signing-authority kinds use.
#include "signinfo_parts_linux.h"
#include "system/der.h"

namespace sys {
namespace mac {
namespace detail {

namespace {

constexpr const char* kRequirementTexts[] = {
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists",
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists",
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.1] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.25.1] exists",
    "anchor apple",
    "anchor apple generic",
};
}  // namespace

std::optional<Requirement> compileRequirement(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > pos) {
            words.push_back(text.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    size_t i = 0;
    auto next = [&](const char* w) {
        if (i < words.size() && words[i] == w) {
            ++i;
            return true;
        }
        return false;
    };
    Requirement req;
    if (!next("anchor") || !next("apple")) {
        return std::nullopt;
    }
    req.generic = next("generic");
    while (i < words.size()) {
        if (!next("and") || !next("certificate") || i + 1 >= words.size()) {
            return std::nullopt;
        }
        const std::string& sel = words[i++];
        size_t open = sel.find("[field.");
        if (open == std::string::npos || sel.back() != ']') {
            return std::nullopt;
        }
        std::string slot = sel.substr(0, open);
        Requirement::Clause clause;
        const std::string oidText = sel.substr(open + 7, sel.size() - open - 8);
        if (slot == "leaf") {
            clause.slot = 0;
        } else if (slot == "root") {
            clause.slot = -1;
        } else if (!slot.empty() && slot.size() < 3 &&
                   slot.find_first_not_of("0123456789") == std::string::npos) {
            clause.slot = std::stoi(slot);
        } else {
            return std::nullopt;
        }
        if (!der::oidFromText(oidText, &clause.oid) || !next("exists")) {
            return std::nullopt;
        }
        req.clauses.push_back(clause);
    }
    return req;
}

const std::vector<std::optional<Requirement>>& appReqList() {
    static const std::vector<std::optional<Requirement>> s_list = [] {
        std::vector<std::optional<Requirement>> list;
        for (const char* text : kRequirementTexts) {
            list.push_back(compileRequirement(text));
        }
        return list;
    }();
    return s_list;
}

}  // namespace detail
}  // namespace mac
}  // namespace sys
