// The root object: start-up of the framework, its configured directories, limits and
// time-outs, and its super user.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "AldrixObject.h"
#include "IAldrix.h"
#include "packages/aldrix/AldrixKernel.h"

namespace Aldrix {

namespace encoding::xml {
class ISafeRapidXmlDOMNode;
}

// The root object: its facts are the kernel's (AldrixKernel.h), which every package reads.
class CAldrix : public CObjectBaseImpl<CAldrix, IAldrix>,
                public singleton_object,
                public AldrixKernel {
public:
    CAldrix();

    using CObjectBaseImpl<CAldrix, IAldrix>::instance;

    ErrorCode init() override;
    ErrorCode createAldrixUser(const char* businessName, const char* userName,
                               IAldrixUser** out) override;

    // createAldrix: the whole start-up, once per process.
    static ErrorCode createAldrix(ProcessRole role, IAldrixUser** out);

    ErrorCode _createAldrixUser(const char* businessName, const char* userName, IAldrixUser** out);
    ErrorCode _createImportantDirectories();
    // Defines "%basedir%" as the running executable's directory.
    ErrorCode _defineBaseDir();
    // Reads "libAldrix.xml" beside the executable; 0, 0xE0010000 (no genuine XML file) or
    // 0xE001000C (wrong root element, or a section missing: nothing applied).
    ErrorCode _loadMainConfig();
    ErrorCode _loadMainConfigFile(const std::string& path);
    // One "config" entry; a missing or empty name or value changes nothing.
    void _applyConfig(const char* name, const char* value);
    // The entries of the "packages" section, recorded with the package manager.
    void _loadPackageEntries(encoding::xml::ISafeRapidXmlDOMNode* packages);
    // A directory value with "%basedir%" expanded, ending with "/"; false when the expansion
    // fails.
    bool _loadCommonConfig(const char* value, std::string& out);
};

}  // namespace Aldrix
