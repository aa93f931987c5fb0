# Fails when a first-party source includes through a relative "../" path: every include names
# its header from an include root ("system/fileutil.h", "packages/log/StreamLoggerEx.h",
# "signVerifyLib/CSignVerifyImpl.h"). Run as a script:
#   cmake -DROOT=<repository> -DSTAMP=<file> -P ZqCheckIncludes.cmake
# The stamp is written only when no file offends. ZQ_FIRST_PARTY_DIRS lists the folders checked.
set(ZQ_FIRST_PARTY_DIRS src libzqQuorvex libcloudgate libpatchCore zqAgent zqAgentSrv zqLaunch
    libLumra tests bench fuzz tools)
set(ZQ_SOURCE_PATTERNS *.h *.hpp *.c *.cc *.cpp *.inl)

if(NOT CMAKE_SCRIPT_MODE_FILE)
    # Included from a list file: hand the caller the files to depend on.
    set(ZQ_FIRST_PARTY_SOURCES "")
    foreach(dir ${ZQ_FIRST_PARTY_DIRS})
        foreach(pattern ${ZQ_SOURCE_PATTERNS})
            list(APPEND globs "${CMAKE_SOURCE_DIR}/${dir}/${pattern}")
        endforeach()
    endforeach()
    file(GLOB_RECURSE ZQ_FIRST_PARTY_SOURCES CONFIGURE_DEPENDS ${globs})
    return()
endif()

set(globs "")
foreach(dir ${ZQ_FIRST_PARTY_DIRS})
    foreach(pattern ${ZQ_SOURCE_PATTERNS})
        list(APPEND globs "${ROOT}/${dir}/${pattern}")
    endforeach()
endforeach()
file(GLOB_RECURSE files ${globs})
set(offenders "")
foreach(f ${files})
    file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\./")
    if(hits)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        list(APPEND offenders "  ${rel}: ${hits}")
    endif()
endforeach()
if(offenders)
    list(JOIN offenders "\n" text)
    message(FATAL_ERROR
        "Includes through \"../\" (name the header from its include root instead):\n${text}")
endif()
file(TOUCH "${STAMP}")
