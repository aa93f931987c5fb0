// A small writer of Microsoft cabinets for the tests: what gcab cannot make (any member
// name and attribute byte, UTF-8-flagged names, sets spanning several files, LZX data).
// Members go into one folder, stored as they are or as LZX made of uncompressed blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqtest {

struct CabMember {
    std::string name;  // stored as given (backslashes, UTF-8 bytes, anything)
    std::string data;
    uint16_t attribs = 0x20;  // 0x01 read-only, 0x40 executable, 0x80 UTF-8 name
};

struct CabOptions {
    enum class Data { Stored, Lzx } data = Data::Stored;
    uint16_t setId = 0;
    uint16_t index = 0;    // position in a set
    std::string prevName;  // the set's previous cabinet, or none
    std::string nextName;  // the set's next cabinet, or none
};

namespace cabwriter_detail {

inline void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// LZX packs bits most significant first into 16-bit little-endian words.
class LzxBits {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_word = static_cast<uint16_t>((m_word << 1) | ((value >> i) & 1));
            if (++m_used == 16) {
                flush();
            }
        }
    }
    // An uncompressed block's data starts on a word boundary after 1 to 16 padding bits.
    void alignForStoredData() {
        if (m_used == 0) {
            put16(m_out, 0);
        } else {
            m_word = static_cast<uint16_t>(m_word << (16 - m_used));
            flush();
        }
    }
    std::string& bytes() { return m_out; }

private:
    void flush() {
        put16(m_out, m_word);
        m_word = 0;
        m_used = 0;
    }
    std::string m_out;
    uint16_t m_word = 0;
    int m_used = 0;
};

// One LZX frame holding `plain` (at most 32 KiB) as a single uncompressed block.
inline std::string lzxStored(const std::string& plain) {
    LzxBits bits;
    bits.put(0, 1);  // no call translation
    bits.put(3, 3);  // uncompressed block
    bits.put(static_cast<uint32_t>(plain.size()) >> 8, 16);
    bits.put(static_cast<uint32_t>(plain.size()) & 0xFF, 8);
    bits.alignForStoredData();
    std::string& out = bits.bytes();
    for (int r = 0; r < 3; ++r) {
        put32(out, 1);  // R0, R1, R2
    }
    out += plain;
    if (plain.size() % 2 != 0) {
        out.push_back('\0');
    }
    return out;
}

}  // namespace cabwriter_detail

// The bytes of a cabinet holding `members` in one folder. Stored data is split into blocks
// of 32 KiB; LZX data must stay within one 32 KiB frame.
inline std::string makeCabinet(const std::vector<CabMember>& members,
                               const CabOptions& options = {}) {
    using namespace cabwriter_detail;
    std::string folderData;
    for (const CabMember& m : members) {
        folderData += m.data;
    }
    std::vector<std::pair<std::string, uint16_t>> blocks;  // data, uncompressed size
    if (options.data == CabOptions::Data::Lzx) {
        blocks.emplace_back(lzxStored(folderData), static_cast<uint16_t>(folderData.size()));
    } else {
        for (size_t at = 0; at < folderData.size(); at += 32768) {
            std::string part = folderData.substr(at, 32768);
            blocks.emplace_back(part, static_cast<uint16_t>(part.size()));
        }
    }
    uint16_t flags = 0;
    std::string names;
    if (!options.prevName.empty()) {
        flags |= 0x01;
        names += options.prevName + '\0' + "DISK" + '\0';
    }
    if (!options.nextName.empty()) {
        flags |= 0x02;
        names += options.nextName + '\0' + "DISK" + '\0';
    }
    std::string files;
    uint32_t offset = 0;
    for (const CabMember& m : members) {
        put32(files, static_cast<uint32_t>(m.data.size()));
        put32(files, offset);
        put16(files, 0);       // folder 0
        put16(files, 0x5821);  // 2024-01-01
        put16(files, 0x6000);  // 12:00
        put16(files, m.attribs);
        files += m.name;
        files.push_back('\0');
        offset += static_cast<uint32_t>(m.data.size());
    }
    const uint32_t headerSize = 36 + static_cast<uint32_t>(names.size());
    const uint32_t filesOffset = headerSize + 8;
    const uint32_t dataOffset = filesOffset + static_cast<uint32_t>(files.size());
    std::string data;
    for (const auto& b : blocks) {
        put32(data, 0);  // no checksum
        put16(data, static_cast<uint32_t>(b.first.size()));
        put16(data, b.second);
        data += b.first;
    }
    std::string cab = "MSCF";
    put32(cab, 0);
    put32(cab, dataOffset + static_cast<uint32_t>(data.size()));
    put32(cab, 0);
    put32(cab, filesOffset);
    put32(cab, 0);
    cab.push_back(3);  // version 1.3
    cab.push_back(1);
    put16(cab, 1);  // one folder
    put16(cab, static_cast<uint32_t>(members.size()));
    put16(cab, flags);
    put16(cab, options.setId);
    put16(cab, options.index);
    cab += names;
    put32(cab, dataOffset);
    put16(cab, static_cast<uint32_t>(blocks.size()));
    put16(cab, options.data == CabOptions::Data::Lzx ? (0x0003 | (15 << 8)) : 0);
    cab += files;
    cab += data;
    return cab;
}

}  // namespace zqtest
