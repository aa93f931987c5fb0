# Runs the include check on scratch trees and fails unless each answer is the expected one.
#   cmake -DCHECKER=<ZqCheckIncludes.cmake> -DTABLE=<table> [-DWORK=<dir>] -P <this file>
# The trees go to WORK, by default a folder in TMPDIR (the test runner's own directory).
cmake_minimum_required(VERSION 3.25)
if(NOT WORK)
    if(NOT DEFINED ENV{TMPDIR})
        message(FATAL_ERROR "say where the scratch trees go (WORK or TMPDIR)")
    endif()
    set(WORK "$ENV{TMPDIR}/include-table")
endif()

set(failures "")

# Writes the files of one tree: pairs of a path and its text.
function(write_tree root)
    file(REMOVE_RECURSE "${root}")
    set(args ${ARGN})
    list(LENGTH args n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET args ${i} path)
        list(GET args ${j} text)
        file(WRITE "${root}/${path}" "${text}\n")
    endforeach()
endfunction()

# Checks `root`; `expect` is "pass" or a regular expression the failure message must match.
function(expect_check name root expect)
    set(stamp "${root}.stamp")
    file(REMOVE "${stamp}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} "-DROOT=${root}" "-DSTAMP=${stamp}" "-DTABLE=${TABLE}"
            -P "${CHECKER}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
    if(expect STREQUAL "pass")
        if(NOT rc EQUAL 0 OR NOT EXISTS "${stamp}")
            list(APPEND failures "${name}: expected to pass, got ${rc}: ${said}")
        endif()
    elseif(rc EQUAL 0 OR EXISTS "${stamp}")
        list(APPEND failures "${name}: expected to fail, it passed")
    elseif(NOT said MATCHES "${expect}")
        list(APPEND failures "${name}: the message does not name the row: ${said}")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(common
    "src/Aldrix/IAldrix.h" "#pragma once"
    "src/Aldrix/packages/aldrix/AldrixKernel.h" "#pragma once"
    "src/Aldrix/packages/encoding/IConverter.h" "#pragma once"
    "src/Aldrix/packages/encoding/CConverterImpl.h" "#include \"IConverter.h\""
    "src/Aldrix/packages/rpc/Session.cpp"
        "#include \"IAldrix.h\"\n#include \"packages/aldrix/AldrixKernel.h\"\n#include \"packages/encoding/IConverter.h\"\n#include <vector>"
    "libzqQuorvex/public/IQuorvex.h" "#include \"IAldrix.h\""
    "libcloudgate/GlobalHelper.h" "#include \"IQuorvex.h\""
    "libzqQuorvex/Host.cpp" "#include \"IQuorvex.h\"\n#include \"packages/encoding/IConverter.h\"")

write_tree("${WORK}/clean" ${common})
expect_check(clean "${WORK}/clean" pass)

write_tree("${WORK}/package" ${common}
    "src/Aldrix/packages/rpc/Convert.cpp" "#include \"packages/encoding/CConverterImpl.h\"")
expect_check(package_includes_a_class "${WORK}/package"
    "src/Aldrix/packages/rpc/Convert.cpp includes \"packages/encoding/CConverterImpl.h\" \\(src/Aldrix/packages/encoding/CConverterImpl.h\\): not allowed by row [0-9]+ \"src/Aldrix/packages/rpc: ")

write_tree("${WORK}/deliverable" ${common}
    "libzqQuorvex/Gate.cpp" "#include \"GlobalHelper.h\"")
expect_check(deliverable_includes_gateway_internals "${WORK}/deliverable"
    "libzqQuorvex/Gate.cpp includes \"GlobalHelper.h\" \\(libcloudgate/GlobalHelper.h\\): not allowed by row [0-9]+ \"libzqQuorvex: ")

write_tree("${WORK}/layer" ${common}
    "src/Aldrix/system/fileutil.cpp" "#include \"packages/encoding/IConverter.h\"")
expect_check(system_layer_includes_a_package "${WORK}/layer"
    "src/Aldrix/system/fileutil.cpp includes \"packages/encoding/IConverter.h\" \\(src/Aldrix/packages/encoding/IConverter.h\\): not allowed by row [0-9]+ \"src/Aldrix/system: ")

write_tree("${WORK}/parent" ${common}
    "libzqQuorvex/Up.cpp" "#include \"../libcloudgate/GlobalHelper.h\"")
expect_check(relative_parent_path "${WORK}/parent" "Includes through \"../\"")

file(REMOVE_RECURSE "${WORK}")
if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "include table check: every case answered as expected")
