# Fails when a file of the system layer (src/Aldrix/system, src/Aldrix/systemview) includes a
# header of the packages above it. Run as a script: cmake -DROOT=<src/Aldrix> -DSTAMP=<file>
# -P ZqCheckLayers.cmake; the stamp is written only when the layers are clean.
file(GLOB_RECURSE files "${ROOT}/system/*.h" "${ROOT}/system/*.cpp" "${ROOT}/systemview/*.h"
     "${ROOT}/systemview/*.cpp")
set(offenders "")
foreach(f ${files})
    if(f MATCHES "/tests/")
        continue()
    endif()
    file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*packages/")
    if(hits)
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        list(APPEND offenders "  ${rel}: ${hits}")
    endif()
endforeach()
if(offenders)
    list(JOIN offenders "\n" text)
    message(FATAL_ERROR "The system layer includes packages (pass what it needs through a seam):\n${text}")
endif()
file(TOUCH "${STAMP}")
