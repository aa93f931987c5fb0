#include "packages/him/diskfile/HIM_DiskFileImpl.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "AldrixPackageImpl.h"
#include "packages/him/diskfile/HimDiskFileProps.h"
#include "system/direnum.h"
#include "system/pathutil.h"
#include "system/userinfo_internal.h"

namespace Aldrix::him {

namespace {

using sysview::SysInsightPropData;

// The file pair, then the owner pair.
struct HimFileMaps {
    HIMBidirectionalMap file;
    HIMBidirectionalMap owner;
};

const HimFileMaps& fileMaps() {
    static const HimFileMaps maps = [] {
        HimFileMaps m;
        m.file = mapFromRows(kDiskFileProps);
        m.owner.add(kDiskFileOwnerFlagBit, kDiskFileOwnerUserInsightBit);
        return m;
    }();
    return maps;
}

// The order in which gathered values are taken: path, names, kind, basic facts, attributes,
// digests, signature facts.
constexpr uint16_t kFileOrder[] = {1,  0,  2,  14, 3,  4,  5,  7,  8,  13, 10, 11,
                                   12, 51, 52, 16, 15, 20, 21, 22, 23, 48, 49, 50};

constexpr uint16_t kOwnerUidBit = 4;
constexpr uint16_t kFileKindBit = 14;

// Derived values remembered while the gathered ones are taken.
struct FileDependData {
    bool ownerKnown = false;
    int64_t ownerUid = -1;
    int32_t fileKind = 0;
};

// Stores the owner's name when a user record exists for the uid. Its answer never rejects.
void storeOwnerName(int64_t uid, const HimFill& fill) {
    if (uid < 0 || uid > static_cast<int64_t>(UINT32_MAX)) {
        return;
    }
    sys::detail::PasswdRecord record;
    if (!record.lookupByUid(static_cast<uid_t>(uid))) {
        return;
    }
    generic::ScharBuffer scratch;
    scratch.used = 0;
    sysview::SysInsightCallback callback;
    if (sysview::SysInsight<sysview::SysInsightClass_User>::genObjectInfo(
            callback, scratch, sysview::UserInsight_Name, sysview::SysInsightGenFlag_None,
            record.get(), nullptr) != ALDRIX_OK) {
        return;
    }
    const SysInsightPropData& name = callback.m_record.props[kDiskFileOwnerUserInsightBit];
    matchPropFromInsight(name, fileMaps().owner, &_getDiskFilePropType, fill);
}

bool isDirectoryKind(int32_t kind) {
    return kind == sys::FileKind_Directory || kind == sys::FileKind_MountedDirectory;
}

}  // namespace

VALUETYPE _getDiskFilePropType(int64 flag) {
    return propTypeIn(kDiskFileProps, flag);
}

ErrorCode HIM_DiskFileImpl::_genFileByPath(const char* path, int64 flags,
                                           HIM_SystemElement* element,
                                           HIM_AnonyQueryContext* context,
                                           bool onlineSignatureCheck, bool* rejected) {
    if (rejected != nullptr) {
        *rejected = false;
    }
    if (path == nullptr || element == nullptr) {
        return ERR_INVALID_ARG;
    }
    const HimFileMaps& maps = fileMaps();
    const int64 wanted = flags | filterFlagsOf(context);
    uint64_t bits = maps.file.getAllInsightProp(wanted);
    if ((wanted & DiskFileProp_OwnerName) != 0) {
        bits |= sysview::FileInsight_Uid;
    }
    if ((wanted & DiskFileProp_IsArchive) != 0) {
        bits |= sysview::FileInsight_FileType;
    }

    // The fill's own text area.
    std::unique_ptr<generic::ScharBuffer> scratch(new generic::ScharBuffer);
    scratch->used = 0;
    sysview::SysInsightCallback callback;
    const ErrorCode rc = sysview::SysInsight<sysview::SysInsightClass_File>::genObjectInfo(
        callback, *scratch, bits, sysview::SysInsightGenFlag_None, path,
        onlineSignatureCheck ? sysview::FileInsightGenFlag_Online
                             : sysview::FileInsightGenFlag_None);
    if (rc != ALDRIX_OK) {
        return rc;
    }

    HimFill fill;
    fill.element = element;
    fill.context = context;
    fill.resultFlags = flags;
    FileDependData derived;
    const bool accepted = fillFromRecord(
        callback.m_record, kFileOrder, sizeof(kFileOrder) / sizeof(kFileOrder[0]), maps.file,
        &_getDiskFilePropType, fill, [&](const SysInsightPropData& entry) {
            if (entry.error != 0) {
                return;
            }
            if (entry.index == kOwnerUidBit) {
                derived.ownerKnown = true;
                derived.ownerUid = entry.number();
            } else if (entry.index == kFileKindBit) {
                derived.fileKind = static_cast<int32_t>(entry.number());
            }
        });

    if ((wanted & DiskFileProp_IsArchive) != 0 && (flags & DiskFileProp_IsArchive) != 0) {
        const int32_t marker = derived.fileKind >= 500 && derived.fileKind <= 598 ? 1 : 0;
        element->putBundleValue(DiskFileProp_IsArchive, VT_INT32, &marker, sizeof(marker), true);
    }
    if ((wanted & DiskFileProp_OwnerName) != 0 && derived.ownerKnown) {
        storeOwnerName(derived.ownerUid, fill);
    }
    if (rejected != nullptr) {
        *rejected = !accepted;
    }
    return ALDRIX_OK;
}

ErrorCode HIM_DiskFileImpl::genFileByPath(const char* path, int64 flags, HIM_DiskFile** out,
                                          HIM_AnonyQueryContext* context,
                                          bool onlineSignatureCheck) {
    HIM_DiskFile* element = nullptr;
    const ErrorCode made = makeObject<HIM_DiskFileImpl>(&element);
    if (made != ALDRIX_OK) {
        return made;
    }
    bool rejected = false;
    ErrorCode rc = _genFileByPath(path, flags, element, context, onlineSignatureCheck, &rejected);
    if (rc == ALDRIX_OK && rejected) {
        rc = ERR_GONE;
    }
    if (rc != ALDRIX_OK) {
        element->release();
        return rc;
    }
    *out = element;
    return ALDRIX_OK;
}

ErrorCode HIM_DiskFileImpl::genFilesByDir(const char* dir, int64 flags, HIM_SystemElementList** out,
                                          HIM_AnonyQueryContext* context,
                                          IAldrixEnumControllerEx<HIM_SystemElement>* controller,
                                          bool withDirectories, uint32_t maxDepth,
                                          uint32_t maxCount, uint32_t crossDevices) {
    HIM_SystemElementList* list = nullptr;
    if (out != nullptr) {
        const ErrorCode made = makeObject<HIM_SystemElementListImpl>(&list);
        if (made != ALDRIX_OK) {
            return made;
        }
    }
    const bool askFirst = controller != nullptr && !hasAnyConstraint(context);
    uint32_t delivered = 0;
    uint64_t enumFlags = sys::ENUM_DIR_DEDUP_INODE | sys::ENUM_DIR_FILES | sys::ENUM_DIR_LINKS;
    if (withDirectories) {
        enumFlags |= sys::ENUM_DIR_DIRECTORIES;
    }
    if (crossDevices == 0) {
        enumFlags |= sys::ENUM_DIR_SAME_DEVICE;
    }

    auto onEntry = [&](const sys::FileStatus& status, unsigned, size_t) -> EnumControl {
        HIM_DiskFile* made = nullptr;
        if (makeObject<HIM_DiskFileImpl>(&made) != ALDRIX_OK) {
            return EnumControl_Continue;
        }
        ALDRIX_PTR(HIM_DiskFile, HIM_DiskFile) element(made);
        HIM_SystemElement* asElement = static_cast<HIM_SystemElement*>(made);
        bool skip = isDirectoryKind(status.kind);
        if (askFirst) {
            const EnumControl answer = controller->onPreEnumElement(asElement, status.path, &skip);
            if (isSkip(answer)) {
                return EnumControl_Continue;
            }
            if (isStop(answer)) {
                return EnumControl_Stop;
            }
        }
        if (skip) {
            return EnumControl_Continue;
        }
        bool rejected = false;
        if (_genFileByPath(status.path, flags, asElement, context, false, &rejected) != ALDRIX_OK ||
            rejected) {
            return EnumControl_Continue;
        }
        if (controller != nullptr &&
            isStop(controller->onEnumElement(asElement, nullptr, nullptr))) {
            return EnumControl_Stop;
        }
        if (list != nullptr) {
            list->addInstance(asElement);
        }
        if (maxCount != 0 && ++delivered >= maxCount) {
            return EnumControl_Stop;
        }
        return EnumControl_Continue;
    };
    // A start directory that is missing or unreadable gives an empty walk.
    const ErrorCode walked =
        guarded([&]() -> ErrorCode { return sys::enumDir(dir, onEntry, enumFlags, maxDepth, 0); });
    (void)walked;
    if (out != nullptr) {
        *out = list;
    }
    return ALDRIX_OK;
}

bool HIM_DiskFileImpl::isLegalPathConstrains(HIM_ConstraintList* list, std::string* path) {
    if (list == nullptr || list->getCount() != 1) {
        return false;
    }
    HIM_Constraint* raw = nullptr;
    if (list->getInstanceByIndex(0, &raw) != ALDRIX_OK || raw == nullptr) {
        return false;
    }
    ALDRIX_PTR(HIM_Constraint, HIM_Constraint) constraint(raw);
    if (constraint->getOperator() != ConstraintOp_Equal) {
        return false;
    }
    VALUETYPE type = static_cast<VALUETYPE>(-1);
    size_t length = 0;
    if (constraint->getOperand(type, nullptr, &length) != ERR_BUFFER_TOO_SMALL || length == 0) {
        return false;
    }
    std::vector<uint8_t> operand(length);
    if (constraint->getOperand(type, operand.data(), &length) != ALDRIX_OK || type != VT_STRING ||
        length == 0) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(operand.data());
    path->assign(text, strnlen(text, length));
    return true;
}

ErrorCode HIM_DiskFileImpl::genFiles(int64 flags, HIM_SystemElementList** out,
                                     HIM_AnonyQueryContext* context,
                                     IAldrixEnumControllerEx<HIM_SystemElement>* controller) {
    if (flags == 0 || context == nullptr || (out == nullptr && controller == nullptr)) {
        return ERR_INVALID_ARG;
    }
    std::string path;
    HIM_ConstraintList* rawPaths = nullptr;
    if (context->getConstraints(DiskFileProp_Path, &rawPaths) == ALDRIX_OK && rawPaths != nullptr) {
        ALDRIX_PTR(HIM_ConstraintList, HIM_ConstraintList) paths(rawPaths);
        if (isLegalPathConstrains(paths.get(), &path)) {
            HIM_SystemElementList* list = nullptr;
            if (out != nullptr) {
                const ErrorCode made = makeObject<HIM_SystemElementListImpl>(&list);
                if (made != ALDRIX_OK) {
                    return made;
                }
            }
            HIM_DiskFile* element = nullptr;
            const ErrorCode rc = genFileByPath(path.c_str(), flags, &element, nullptr, false);
            if (rc == ALDRIX_OK) {
                HIM_SystemElement* asElement = static_cast<HIM_SystemElement*>(element);
                if (list != nullptr) {
                    list->addInstance(asElement);
                } else {
                    controller->onEnumElement(asElement, nullptr, nullptr);
                }
                element->release();
            }
            if (out != nullptr) {
                *out = list;
            }
            return rc;
        }
    }
    HIM_ConstraintList* rawDirs = nullptr;
    const ErrorCode rc = context->getConstraints(DiskFileProp_Directory, &rawDirs);
    if (rc != ALDRIX_OK) {
        return rc;
    }
    if (rawDirs == nullptr) {
        return ALDRIX_OK;
    }
    ALDRIX_PTR(HIM_ConstraintList, HIM_ConstraintList) dirs(rawDirs);
    std::string dir;
    if (!isLegalPathConstrains(dirs.get(), &dir)) {
        return ALDRIX_OK;
    }
    return genFilesByDir(dir.c_str(), flags, out, context, controller, false, 0, 0, 0);
}

// ---- generator ----

ErrorCode HIM_DiskFileGenImpl::queryInterface(const char* name, void** out) {
    if (name == nullptr || out == nullptr) {
        return ERR_INVALID_ARG;
    }
    void* found = findInterface(name);
    if (found == nullptr) {
        const InterfaceIdSet v1 = interfaceIds<HIM_DiskFileGen>();
        if (detail::sameId(v1.shortId, name) || detail::sameId(v1.fullId, name)) {
            found = static_cast<HIM_DiskFileGenV2*>(this);
        }
    }
    if (found == nullptr) {
        return ERR_NO_INTERFACE;
    }
    *out = found;
    return ALDRIX_OK;
}

ErrorCode HIM_DiskFileGenImpl::genFilesByPath(IAldrixUser* user, const char* path,
                                              HIM_DiskFile** out, int64 flags, int64 flags2, bool,
                                              bool) {
    return genFilesByPathV2(user, path, out, flags, flags2, false, false, false);
}

ErrorCode HIM_DiskFileGenImpl::genFilesByPathV2(IAldrixUser* user, const char* path,
                                                HIM_DiskFile** out, int64 flags, int64 flags2,
                                                bool onlineSignatureCheck, bool, bool) {
    if (user == nullptr || path == nullptr || out == nullptr || !flagWordsValid(flags, flags2) ||
        path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return guarded([&]() -> ErrorCode {
        return HIM_DiskFileImpl::genFileByPath(path, flags, out, nullptr, onlineSignatureCheck);
    });
}

ErrorCode HIM_DiskFileGenImpl::genFilesByDir(IAldrixUser* user, const char* dir,
                                             HIM_SystemElementList** out, int64 flags, int64 flags2,
                                             uint32_t maxDepth, uint32_t maxCount,
                                             bool crossDevices, bool, uint32_t) {
    if (user == nullptr || dir == nullptr || out == nullptr || !flagWordsValid(flags, flags2) ||
        dir[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (!sys::isAbsolutePath(dir)) {
        return ERR_NOT_ABSOLUTE;
    }
    return guarded([&]() -> ErrorCode {
        return HIM_DiskFileImpl::genFilesByDir(dir, flags, out, nullptr, nullptr, false, maxDepth,
                                               maxCount, crossDevices ? 1 : 0);
    });
}

ErrorCode HIM_DiskFileGenImpl::genFilesByDirEx(
    IAldrixUser* user, const char* dir, IAldrixEnumControllerEx<HIM_SystemElement>* controller,
    int64 flags, int64 flags2, uint32_t maxDepth, uint32_t maxCount, bool withDirectories,
    bool crossDevices, bool, uint32_t) {
    if (user == nullptr || dir == nullptr || controller == nullptr ||
        !flagWordsValid(flags, flags2) || dir[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    if (!sys::isAbsolutePath(dir)) {
        return ERR_NOT_ABSOLUTE;
    }
    return guarded([&]() -> ErrorCode {
        return HIM_DiskFileImpl::genFilesByDir(dir, flags, nullptr, nullptr, controller,
                                               withDirectories, maxDepth, maxCount,
                                               crossDevices ? 1 : 0);
    });
}

int32_t HIM_DiskFileGenImpl::interfaceVersion(IAldrixUser* user) {
    (void)user;
    return 2;
}

// ---- operations ----

ErrorCode HIM_DiskFileOperImpl::getFileHandleByPath(IAldrixUser* user, const char* path,
                                                    void*& handle, uint32_t, uint32_t, bool, bool) {
    (void)handle;
    if (user == nullptr || path == nullptr || path[0] == '\0') {
        return ERR_INVALID_ARG;
    }
    return ERR_NOT_IMPL;
}

ErrorCode HIM_DiskFileOperImpl::removeFileByPath(IAldrixUser* user, const char* path, bool, bool,
                                                 bool) {
    if (user == nullptr || path == nullptr || path[0] == '\0' || !sys::isAbsolutePath(path)) {
        return ERR_INVALID_ARG;
    }
    // "~" passes the absolute-path test but is not expanded here: unlinking it as given would
    // remove a file relative to the working directory, not the one the caller named.
    if (path[0] != '/') {
        return ERR_INVALID_ARG;
    }
    if (::unlink(path) == 0) {
        return ALDRIX_OK;
    }
    return errno != 0 ? static_cast<ErrorCode>(errno) : ERR_GENERAL;
}

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "34475EEE-8D7B-4AA3-AD2B-91BD4738D8F2", 1,
                        HIM_DiskFileGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "7DB9913E-1908-4FAB-BDDF-BA4480E580DB", 2,
                        HIM_DiskFileGenImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_HIM, "41F98889-67E1-4A1F-BDA8-DB79087230EC", 1,
                        HIM_DiskFileOperImpl);

}  // namespace Aldrix::him
