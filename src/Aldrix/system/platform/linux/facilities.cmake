# The system layer, one static library per facility: zq::sys::<facility>. Each facility's
# callers include its header in system/ (named beside each facility); the Linux sources behind
# it all live in this folder: *_unix.cpp holds what any POSIX system would do, *_linux.cpp what
# reads Linux's own files and calls. libAldrix links every facility; any other binary links the
# facilities it calls and gets what those use with them. A facility that writes log lines does
# so through system/logseam.h and says so by using zq::sys::logseam: the binary it ends up in
# supplies the seam (libAldrix its framework log, a client deliverable its module log).
#
# Included once with include(); sets ZQ_SYS_FACILITIES (every facility's name) and
# ZQ_SYS_SOURCES (every source of the layer that a facility builds).
include_guard(GLOBAL)

set(ZQ_SYS_LINUX_DIR "${CMAKE_CURRENT_LIST_DIR}")
get_filename_component(ZQ_SYS_ALDRIX_DIR "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(ZQ_SYS_FACILITIES "")
set(ZQ_SYS_SOURCES "")

# The seam of the layer's log lines. Its implementation is the binary's own: the target being
# linked names a library with it in its ZQ_LOGSEAM property (zq_add_client does), or carries
# it in its objects (libAldrix and the tests that link the framework's objects), or keeps no
# log at all (the silent seam, which the linker then takes).
add_library(zq_sys_logseam_silent STATIC "${ZQ_SYS_ALDRIX_DIR}/system/logseam_silent.cpp")
zq_target_defaults(zq_sys_logseam_silent)
target_include_directories(zq_sys_logseam_silent PRIVATE "${ZQ_SYS_ALDRIX_DIR}")
list(APPEND ZQ_SYS_SOURCES "${ZQ_SYS_ALDRIX_DIR}/system/logseam_silent.cpp")
add_library(zq_sys_logseam INTERFACE)
add_library(zq::sys::logseam ALIAS zq_sys_logseam)
target_link_libraries(zq_sys_logseam INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:ZQ_LOGSEAM>>,$<TARGET_PROPERTY:ZQ_LOGSEAM>,zq_sys_logseam_silent>")

# zq_sys_facility(<name> SOURCES|PORTABLE <file>... [USES <facility>...] [LINKS <library>...])
# SOURCES name files in this folder, PORTABLE files of system/ itself.
function(zq_sys_facility name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PORTABLE;USES;LINKS" ${ARGN})
    set(sources "")
    foreach(file ${ARG_SOURCES})
        list(APPEND sources "${ZQ_SYS_LINUX_DIR}/${file}")
    endforeach()
    foreach(file ${ARG_PORTABLE})
        list(APPEND sources "${ZQ_SYS_ALDRIX_DIR}/system/${file}")
    endforeach()
    set(target zq_sys_${name})
    add_library(${target} STATIC ${sources})
    add_library(zq::sys::${name} ALIAS ${target})
    zq_target_defaults(${target})
    # A binary keeps only the functions it calls when it links with --gc-sections.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_include_directories(${target} PUBLIC "${ZQ_SYS_ALDRIX_DIR}")
    foreach(use ${ARG_USES})
        target_link_libraries(${target} PUBLIC zq::sys::${use})
    endforeach()
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    set(ZQ_SYS_FACILITIES ${ZQ_SYS_FACILITIES} ${name} PARENT_SCOPE)
    set(ZQ_SYS_SOURCES ${ZQ_SYS_SOURCES} ${sources} PARENT_SCOPE)
endfunction()

# Descriptors: the one owner and whole reads and writes through one (system/fdio.h).
zq_sys_facility(fdio SOURCES fdio_unix.cpp)
# Text output holders and scratch records (system/generic_buffers.h, system/lowoutput.h).
zq_sys_facility(buffers PORTABLE generic_buffers.cpp)
# Character-set conversion (system/charconv.h).
zq_sys_facility(charconv PORTABLE charconv.cpp)
# JSON text: the compact and indented layouts and the capped parse of every stored JSON format
# (system/jsontext.h).
zq_sys_facility(jsontext PORTABLE jsontext.cpp LINKS JsonCpp::JsonCpp)
# Host files and /proc readers shared by the user, process and OS facts (hostpaths_linux.h,
# procfs_linux.h: internal to the layer).
zq_sys_facility(host SOURCES hostpaths_linux.cpp procfs_linux.cpp USES fdio)
# Paths (system/pathutil.h).
zq_sys_facility(paths SOURCES path_unix.cpp)
# Whole-file reads and replacing saves (system/safefile.h): no digests, so any deliverable
# can link the one writer.
zq_sys_facility(safefile SOURCES safefile_unix.cpp USES fdio)
# Files: facts, digests, kinds, attributes (system/fileutil.h, system/fileutil_platform.h).
zq_sys_facility(files
    SOURCES fileutil_unix.cpp fileinfo_linux.cpp filekind_linux.cpp xattr_linux.cpp
    USES fdio LINKS PkgConfig::NETTLE)
# Users: accounts, console user, login history (system/userinfo.h, system/userinfo_internal.h).
zq_sys_facility(users SOURCES userinfo_unix.cpp consoleuser_linux.cpp logon_linux.cpp
    USES host fdio)
# Facts of the running system (system/osinfo.h).
zq_sys_facility(osinfo SOURCES osinfo_unix.cpp osinfo_linux.cpp USES host users)
# Its initialiser reads the facts as the program starts: only programs that use them link it.
set_source_files_properties("${ZQ_SYS_LINUX_DIR}/osinfo_unix.cpp" PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
# Processes: facts, start, control (system/procutil.h, system/procutil_internal.h), and the
# agent executables' process list and facts (system/proc_info.h).
zq_sys_facility(processes
    SOURCES procutil_unix.cpp procinfo_linux.cpp procspawn_linux.cpp proc_info_linux.cpp
    USES host fdio logseam)
# Directory walk (system/direnum.h).
zq_sys_facility(directories SOURCES direnum_unix.cpp USES files osinfo users logseam)
# Blocking local IPC and its peer check (system/blockedipc.h).
zq_sys_facility(ipc SOURCES blockedipc_unix.cpp peercred_linux.cpp
    USES processes files logseam)
# The bounded DER reader, public keys and the signatures they check, with nettle, and the
# SHA-256 they hash with (system/der.h, system/pubkey.h, system/sha256.h).
zq_sys_facility(pubkeys PORTABLE der.cpp pubkey.cpp sha256.cpp LINKS PkgConfig::NETTLE)
# Code signatures (system/signinfo.h) against the pinned anchors of this build.
zq_sys_facility(signatures
    SOURCES signinfo_linux.cpp signinfo_requirement_linux.cpp signinfo_truststore_linux.cpp
        signcert_linux.cpp signinfo_filekind_linux.cpp signtrust_linux.cpp codesig_format.cpp
        signinfo_log_linux.cpp
    USES fdio files pubkeys logseam LINKS JsonCpp::JsonCpp Threads::Threads)
# Embeds the tree's pinned anchors, which differ in every tree: kept out of a batch, small.
set_source_files_properties("${ZQ_SYS_LINUX_DIR}/signtrust_linux.cpp" PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(zq_sys_signatures PRIVATE "${CMAKE_BINARY_DIR}/generated")
add_dependencies(zq_sys_signatures zq_trust_material)
# Clocks and time conversion (system/timeutil.h).
zq_sys_facility(time SOURCES time_unix.cpp)
# UUIDs (system/uuidutil.h).
zq_sys_facility(uuid SOURCES uuid_unix.cpp LINKS PkgConfig::UUID)
# One thread for the rounds of the loops that only wait between them (system/timerqueue.h).
zq_sys_facility(timers PORTABLE timerqueue.cpp)
