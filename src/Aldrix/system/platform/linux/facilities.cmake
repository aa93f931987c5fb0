# The Linux implementation of the system layer, one list per facility. Each facility's callers
# include its header in system/ (named beside each list); the sources behind it all live in
# this folder: *_unix.cpp holds what any POSIX system would do, *_linux.cpp what reads Linux's
# own files and calls. A deliverable that compiles part of the layer into itself picks the
# lists (or files) it needs. Included with include(); sets ALDRIX_SYSTEM_LINUX_* and
# ALDRIX_SYSTEM_LINUX (every list).
set(ALDRIX_SYSTEM_LINUX_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Host files and /proc readers shared by the user, process and OS facts (hostpaths_linux.h,
# procfs_linux.h).
set(ALDRIX_SYSTEM_LINUX_HOST
    "${ALDRIX_SYSTEM_LINUX_DIR}/hostpaths_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/procfs_linux.cpp")
# Paths (system/pathutil.h).
set(ALDRIX_SYSTEM_LINUX_PATHS
    "${ALDRIX_SYSTEM_LINUX_DIR}/path_unix.cpp")
# Whole-file reads and replacing saves through the one descriptor owner (system/safefile.h,
# system/fdio.h): no digests, so a deliverable can build the one writer into itself.
set(ALDRIX_SYSTEM_LINUX_WHOLE_FILES
    "${ALDRIX_SYSTEM_LINUX_DIR}/safefile_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/fdio_unix.cpp")
# Files: facts, digests, kinds, attributes (system/fileutil.h, system/fileutil_platform.h).
set(ALDRIX_SYSTEM_LINUX_FILES
    ${ALDRIX_SYSTEM_LINUX_WHOLE_FILES}
    "${ALDRIX_SYSTEM_LINUX_DIR}/fileutil_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/fileinfo_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/filekind_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/xattr_linux.cpp")
# Directory walk (system/direnum.h).
set(ALDRIX_SYSTEM_LINUX_DIRECTORIES
    "${ALDRIX_SYSTEM_LINUX_DIR}/direnum_unix.cpp")
# Processes: facts, start, control (system/procutil.h, system/procutil_internal.h).
set(ALDRIX_SYSTEM_LINUX_PROCESSES
    "${ALDRIX_SYSTEM_LINUX_DIR}/procutil_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/procinfo_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/procspawn_linux.cpp")
# Users: accounts, console user, login history (system/userinfo.h, system/userinfo_internal.h).
set(ALDRIX_SYSTEM_LINUX_USERS
    "${ALDRIX_SYSTEM_LINUX_DIR}/userinfo_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/consoleuser_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/logon_linux.cpp")
# Facts of the running system (system/osinfo.h).
set(ALDRIX_SYSTEM_LINUX_OSINFO
    "${ALDRIX_SYSTEM_LINUX_DIR}/osinfo_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/osinfo_linux.cpp")
# Blocking local IPC and its peer check (system/blockedipc.h).
set(ALDRIX_SYSTEM_LINUX_IPC
    "${ALDRIX_SYSTEM_LINUX_DIR}/blockedipc_unix.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/peercred_linux.cpp")
# Code signatures (system/signinfo.h). Their log lines go through the seam in
# ALDRIX_SYSTEM_LINUX_SIGNATURE_LOG, which a build without the framework replaces.
set(ALDRIX_SYSTEM_LINUX_SIGNATURES
    "${ALDRIX_SYSTEM_LINUX_DIR}/signinfo_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/signinfo_requirement_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/signinfo_truststore_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/signinfo_filekind_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/signtrust_linux.cpp"
    "${ALDRIX_SYSTEM_LINUX_DIR}/codesig_format.cpp")
set(ALDRIX_SYSTEM_LINUX_SIGNATURE_LOG
    "${ALDRIX_SYSTEM_LINUX_DIR}/signinfo_log_linux.cpp")
# Clocks and time conversion (system/timeutil.h).
set(ALDRIX_SYSTEM_LINUX_TIME
    "${ALDRIX_SYSTEM_LINUX_DIR}/time_unix.cpp")
# UUIDs (system/uuidutil.h).
set(ALDRIX_SYSTEM_LINUX_UUID
    "${ALDRIX_SYSTEM_LINUX_DIR}/uuid_unix.cpp")

set(ALDRIX_SYSTEM_LINUX
    ${ALDRIX_SYSTEM_LINUX_HOST}
    ${ALDRIX_SYSTEM_LINUX_PATHS}
    ${ALDRIX_SYSTEM_LINUX_FILES}
    ${ALDRIX_SYSTEM_LINUX_DIRECTORIES}
    ${ALDRIX_SYSTEM_LINUX_PROCESSES}
    ${ALDRIX_SYSTEM_LINUX_USERS}
    ${ALDRIX_SYSTEM_LINUX_OSINFO}
    ${ALDRIX_SYSTEM_LINUX_IPC}
    ${ALDRIX_SYSTEM_LINUX_SIGNATURES}
    ${ALDRIX_SYSTEM_LINUX_SIGNATURE_LOG}
    ${ALDRIX_SYSTEM_LINUX_TIME}
    ${ALDRIX_SYSTEM_LINUX_UUID})
