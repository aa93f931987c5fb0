// Disk-file elements and the routines behind the disk-file generator.
#pragma once

#include <string>

#include "packages/him/HimElementImpl.h"
#include "packages/him/IHimQuery.h"
#include "packages/him/diskfile/IHimDiskFile.h"

namespace Aldrix::him {

class HIM_DiskFileImpl
    : public HimElementImpl<HIM_DiskFileImpl, HIM_DiskFile, ElementType_DiskFile> {
public:
    // Fills `element` with the properties of `flags` of the file at `path`, matched against
    // `context` (may be null). 0xE0010020 when nothing is at the path (links followed) and
    // nothing is gathered. *rejected is set when a value failed the context; the element
    // keeps what was stored before.
    static ErrorCode _genFileByPath(const char* path, int64 flags, HIM_SystemElement* element,
                                    HIM_AnonyQueryContext* context, bool onlineSignatureCheck,
                                    bool* rejected);
    // A new element for `path`. A file the context rejects gives 0xE0010020 and no element.
    static ErrorCode genFileByPath(const char* path, int64 flags, HIM_DiskFile** out,
                                   HIM_AnonyQueryContext* context, bool onlineSignatureCheck);
    // The walk under `dir`; out and controller are each optional. Always 0 once the list (when
    // asked for) exists: entries that vanish or are rejected are passed over.
    static ErrorCode genFilesByDir(const char* dir, int64 flags, HIM_SystemElementList** out,
                                   HIM_AnonyQueryContext* context,
                                   IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                   bool withDirectories, uint32_t maxDepth, uint32_t maxCount,
                                   uint32_t crossDevices);
    // Query-driven generation: one path constraint (operator 2, text) gives that file's
    // element; otherwise one directory constraint gives the walk of that directory with the
    // context. 0xE0010004 for flags 0, no context, or neither out nor controller. With one
    // path, a controller and no list, the element goes to the controller's onEnumElement.
    static ErrorCode genFiles(int64 flags, HIM_SystemElementList** out,
                              HIM_AnonyQueryContext* context,
                              IAldrixEnumControllerEx<HIM_SystemElement>* controller);
    // Whether the list names exactly one path (one equality constraint on a non-empty text of
    // type 15); the path up to its first NUL in *path.
    static bool isLegalPathConstrains(HIM_ConstraintList* list, std::string* path);
};

class HIM_DiskFileGenImpl : public CObjectBaseImpl<HIM_DiskFileGenImpl, HIM_DiskFileGenV2>,
                            public singleton_object {
public:
    ErrorCode queryInterface(const char* name, void** out) override;

    ErrorCode genFilesByPath(IAldrixUser* user, const char* path, HIM_DiskFile** out, int64 flags,
                             int64 flags2, bool, bool) override;
    ErrorCode genFilesByDir(IAldrixUser* user, const char* dir, HIM_SystemElementList** out,
                            int64 flags, int64 flags2, uint32_t maxDepth, uint32_t maxCount,
                            bool crossDevices, bool, uint32_t) override;
    ErrorCode genFilesByDirEx(IAldrixUser* user, const char* dir,
                              IAldrixEnumControllerEx<HIM_SystemElement>* controller, int64 flags,
                              int64 flags2, uint32_t maxDepth, uint32_t maxCount,
                              bool withDirectories, bool crossDevices, bool, uint32_t) override;
    int32_t interfaceVersion(IAldrixUser* user) override;
    ErrorCode genFilesByPathV2(IAldrixUser* user, const char* path, HIM_DiskFile** out, int64 flags,
                               int64 flags2, bool onlineSignatureCheck, bool, bool) override;
};

class HIM_DiskFileOperImpl : public CObjectBaseImpl<HIM_DiskFileOperImpl, HIM_DiskFileOper>,
                             public singleton_object {
public:
    ErrorCode getFileHandleByPath(IAldrixUser* user, const char* path, void*& handle, uint32_t,
                                  uint32_t, bool, bool) override;
    ErrorCode removeFileByPath(IAldrixUser* user, const char* path, bool, bool, bool) override;
};

}  // namespace Aldrix::him
