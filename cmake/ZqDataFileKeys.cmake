# The maker's encrypted data files: the four RSA key pairs (one per data-file kind), the
# header magic and the four type tags. All are build settings. The public keys are compiled
# into libAldrix through a generated header; the private keys are only read by the packing
# tool (tools/zqdatafile) and never enter a deliverable.
#
# When no public key is given, the configure step makes a throw-away key pair per kind in
# the build tree, so development and CI builds can pack and read their own files.

set(ZQ_DATAFILE_KINDS XML YARA LUA RULE)
set(_zq_df_bits_XML 1024)
set(_zq_df_bits_YARA 1024)
set(_zq_df_bits_LUA 1024)
set(_zq_df_bits_RULE 2048)
set(_zq_df_tag_XML 0x4C4D5831)
set(_zq_df_tag_YARA 0x41524159)
set(_zq_df_tag_LUA 0x0041554C)
set(_zq_df_tag_RULE 0x454C5552)

foreach(kind ${ZQ_DATAFILE_KINDS})
    set(ZQ_DATAFILE_PUBLIC_KEY_${kind} "" CACHE FILEPATH
        "PEM public key (SubjectPublicKeyInfo, RSA-${_zq_df_bits_${kind}}) of ${kind} data files")
    set(ZQ_DATAFILE_PRIVATE_KEY_${kind} "" CACHE FILEPATH
        "PEM private key that packs ${kind} data files (tests and staging only)")
    set(ZQ_DATAFILE_TAG_${kind} "${_zq_df_tag_${kind}}" CACHE STRING
        "32-bit type tag in the header of ${kind} data files")
endforeach()
set(ZQ_DATAFILE_MAGIC "0x46445A51" CACHE STRING "32-bit magic in the header of every data file")

set(_zq_df_given 0)
foreach(kind ${ZQ_DATAFILE_KINDS})
    if(ZQ_DATAFILE_PUBLIC_KEY_${kind})
        math(EXPR _zq_df_given "${_zq_df_given} + 1")
    endif()
endforeach()

set(ZQ_DATAFILE_KEY_DIR "${CMAKE_BINARY_DIR}/datafile-keys")
if(_zq_df_given EQUAL 0)
    find_program(ZQ_OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${ZQ_DATAFILE_KEY_DIR}")
    foreach(kind ${ZQ_DATAFILE_KINDS})
        string(TOLOWER "${kind}" lower)
        set(priv "${ZQ_DATAFILE_KEY_DIR}/${lower}.key.pem")
        set(pub "${ZQ_DATAFILE_KEY_DIR}/${lower}.pub.pem")
        if(NOT EXISTS "${priv}" OR NOT EXISTS "${pub}")
            execute_process(
                COMMAND "${ZQ_OPENSSL_EXECUTABLE}" genrsa -out "${priv}" ${_zq_df_bits_${kind}}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "Generating the ${kind} data-file key failed")
            endif()
            file(CHMOD "${priv}" PERMISSIONS OWNER_READ OWNER_WRITE)
            execute_process(
                COMMAND "${ZQ_OPENSSL_EXECUTABLE}" rsa -in "${priv}" -pubout -out "${pub}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "Extracting the ${kind} data-file public key failed")
            endif()
        endif()
        set(ZQ_DATAFILE_PUBLIC_KEY_FILE_${kind} "${pub}")
        set(ZQ_DATAFILE_PRIVATE_KEY_FILE_${kind} "${priv}")
    endforeach()
    message(STATUS "Data-file keys: throw-away pairs in ${ZQ_DATAFILE_KEY_DIR}")
elseif(_zq_df_given EQUAL 4)
    foreach(kind ${ZQ_DATAFILE_KINDS})
        set(ZQ_DATAFILE_PUBLIC_KEY_FILE_${kind} "${ZQ_DATAFILE_PUBLIC_KEY_${kind}}")
        set(ZQ_DATAFILE_PRIVATE_KEY_FILE_${kind} "${ZQ_DATAFILE_PRIVATE_KEY_${kind}}")
    endforeach()
else()
    message(FATAL_ERROR "Give all four ZQ_DATAFILE_PUBLIC_KEY_* settings, or none")
endif()

foreach(value ZQ_DATAFILE_MAGIC ZQ_DATAFILE_TAG_XML ZQ_DATAFILE_TAG_YARA ZQ_DATAFILE_TAG_LUA
        ZQ_DATAFILE_TAG_RULE)
    if(NOT "${${value}}" MATCHES "^0[xX][0-9A-Fa-f]+$")
        message(FATAL_ERROR "${value} must be a hexadecimal number such as 0x1234ABCD")
    endif()
endforeach()

foreach(kind ${ZQ_DATAFILE_KINDS})
    set(file "${ZQ_DATAFILE_PUBLIC_KEY_FILE_${kind}}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Data-file public key ${file} not found")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" pem)
    if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n")
        message(FATAL_ERROR "${file} is not a PEM SubjectPublicKeyInfo public key")
    endif()
    string(REPLACE "\n" "\\n\"\n    \"" pem "${pem}")
    set(ZQ_DATAFILE_PEM_${kind} "\"${pem}\"")
endforeach()

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/DataFileFormat.h" @ONLY CONTENT
"// Generated from the build settings ZQ_DATAFILE_MAGIC and ZQ_DATAFILE_TAG_*; do not edit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Aldrix::datafile {
inline constexpr uint8_t kDataFileVersion = 1;
inline constexpr size_t kDataFileHeaderSize = 48;
inline constexpr uint32_t kDataFileMagic = @ZQ_DATAFILE_MAGIC@u;
// Tags of data-file types 1 (XML) to 4 (security rules).
inline constexpr uint32_t kDataFileTypeTags[4] = {@ZQ_DATAFILE_TAG_XML@u, @ZQ_DATAFILE_TAG_YARA@u,
                                                  @ZQ_DATAFILE_TAG_LUA@u, @ZQ_DATAFILE_TAG_RULE@u};
}  // namespace Aldrix::datafile
")

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/DataFileKeys.h" @ONLY CONTENT
"// Generated from the build settings ZQ_DATAFILE_PUBLIC_KEY_*; do not edit.
#pragma once

namespace Aldrix::datafile {
inline constexpr char pubKeyForXmlFileType[] =
    @ZQ_DATAFILE_PEM_XML@;
inline constexpr char pubKeyForYaraRuleType[] =
    @ZQ_DATAFILE_PEM_YARA@;
inline constexpr char pubKeyForLuaFileType[] =
    @ZQ_DATAFILE_PEM_LUA@;
inline constexpr char pubKeyForSecuriyRule1Type[] =
    @ZQ_DATAFILE_PEM_RULE@;
}  // namespace Aldrix::datafile
")
