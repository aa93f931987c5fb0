#include <uuid/uuid.h>

#include "system/uuidutil.h"

namespace sys {

std::string genUUID() {
    uuid_t id;
    uuid_generate(id);
    char text[37] = {0};
    uuid_unparse(id, text);
    return std::string(text);
}

std::string genUtf8UUID() {
    return genUUID();
}

}  // namespace sys
