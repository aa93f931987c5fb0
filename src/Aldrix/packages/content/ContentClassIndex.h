// Where each name's entry lies in a class file's text, found without building the document.
// A first read of one name then costs a pass over the text instead of a parse of every
// value: at 10,000 names the parse took 14-22 ms.
//
// Only the layout this store writes is indexed: one object of entries
// {"type":<integer>,"value":"<text>"}, no blanks inside, no escapes in names or texts, a
// line feed or other blanks after it. For such a text the index answers exactly what the
// parsed document would (a repeated name: its last entry, as the parser keeps it); any other
// text, damaged or merely written by hand, is not indexed, and the caller parses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Aldrix {
namespace content {

class ContentClassIndex {
public:
    struct Entry {
        uint32_t nameBegin = 0;  // offsets into the indexed text
        uint32_t nameLength = 0;
        uint32_t valueBegin = 0;
        uint32_t valueLength = 0;
        int32_t type = 0;
    };

    // Indexes `text` (at most 4 GiB); false when it is not in the store's own layout, the
    // index then empty.
    bool build(std::string_view text);
    // The entry of `name` in the text last indexed (which the caller keeps), or null.
    const Entry* find(std::string_view text, std::string_view name) const;
    size_t size() const { return m_entries.size(); }

private:
    // Slots looked at for one name at most: a text whose names need more is not indexed.
    static constexpr size_t kMaxProbes = 64;

    // False when the name's place is further than kMaxProbes slots away.
    bool insert(std::string_view text, uint32_t entry);

    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_slots;  // open addressing: entry number + 1, 0 for a free slot
};

}  // namespace content
}  // namespace Aldrix
