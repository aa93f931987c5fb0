// The public keys, compiled in from the build's settings. Kept in a file of their own: a build
// without keys of its own makes throw-away ones, different in every build tree, and only this
// small file is compiled again for them.
#include "DataFilePublicKeys.h"

#include "DataFileKeys.h"

namespace Aldrix {
namespace datafile {

const char* publicKeyOf(DataFileType type) {
    switch (type) {
        case DataFileType_XML:
            return pubKeyForXmlFileType;
        case DataFileType_YaraRules:
            return pubKeyForYaraRuleType;
        case DataFileType_LuaScripts:
            return pubKeyForLuaFileType;
        case DataFileType_SecurityRules:
            return pubKeyForSecuriyRule1Type;
    }
    return nullptr;
}

}  // namespace datafile
}  // namespace Aldrix
