// Small services the helper's jobs share: one text value of the settings store, the action
// log's writer, JSON texts made with the framework's value factory, and identifiers masked
// for the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IAldrix.h"
#include "UpdateTypes.h"

namespace Aldrix {
namespace encoding {
namespace json {
class ISafeJsonValueFactory;
}
}  // namespace encoding
}  // namespace Aldrix

namespace zqhelper {

class CUtil {
public:
    // Reads `key` of settings section `section` as UTF-8 text of at most 1023 bytes, through
    // the helper's user (or `user`). True with `value` set; false with `value` unchanged.
    static bool GetAttrPersistence(const char* section, const char* key, std::string& value);
    static bool GetAttrPersistence(Aldrix::IAldrixUser* user, const char* section, const char* key,
                                   std::string& value);

    // Hands one entry to the action logger: its answer, or 0xE0010002 when there is none.
    // A null argument leaves its member out.
    static Aldrix::ErrorCode writeAgentActionLog(update::UpdateEventType type,
                                                 const char* oldVersion, const char* newVersion,
                                                 const char* objectName,
                                                 const update::UpdateEventResult* result);

    // One member of a JSON object built with the value factory.
    struct JsonMember {
        const char* name;
        bool isInt;
        int intValue;
        std::string text;
    };
    // The object of `members` (in order) as compact text; empty when no root could be made
    // or written. A value the factory cannot make is left null.
    static std::string MakeJsonText(Aldrix::encoding::json::ISafeJsonValueFactory* factory,
                                    const std::vector<JsonMember>& members);

    // `text` with every occurrence of each identifier replaced by its masked form (all but
    // its last four characters as '*'): for log lines that show request bodies.
    static std::string MaskIdentifiers(const std::string& text,
                                       const std::vector<std::string>& identifiers);

    // Removes every file (not directory) below the install directory whose extension is
    // ".updtemp": the old copies earlier file replacements left behind. Always true.
    static bool CleanAgentTempFiles();
};

}  // namespace zqhelper
