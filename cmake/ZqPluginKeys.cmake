# The task plug-in's two RSA public keys, written into its configuration "PlugQuorvex.xml":
# "xdata" encrypts the runtime-log archives, "uninstKey" the remote-uninstall proof. Both are
# build settings (PEM files, SubjectPublicKeyInfo, RSA-1024: each encrypted block is 128 bytes).
#
# When neither is given, the configure step makes a throw-away pair of each in the build tree;
# their private halves stay there, for the tests and the demo that decrypt what the plug-in
# wrote. No private key enters a deliverable.

set(ZQ_PLUGIN_XDATA_PUBLIC_KEY "" CACHE FILEPATH
    "PEM public key (RSA-1024) that encrypts the task plug-in's runtime-log archives")
set(ZQ_PLUGIN_UNINST_PUBLIC_KEY "" CACHE FILEPATH
    "PEM public key (RSA-1024) that encrypts the task plug-in's remote-uninstall proof")

set(ZQ_PLUGIN_KEY_DIR "${CMAKE_BINARY_DIR}/plugin-keys")
set(ZQ_PLUGIN_XDATA_PRIVATE_KEY_FILE "")
set(ZQ_PLUGIN_UNINST_PRIVATE_KEY_FILE "")
if(NOT ZQ_PLUGIN_XDATA_PUBLIC_KEY AND NOT ZQ_PLUGIN_UNINST_PUBLIC_KEY)
    find_program(ZQ_OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${ZQ_PLUGIN_KEY_DIR}")
    foreach(kind xdata uninst)
        set(priv "${ZQ_PLUGIN_KEY_DIR}/${kind}.key.pem")
        set(pub "${ZQ_PLUGIN_KEY_DIR}/${kind}.pub.pem")
        if(NOT EXISTS "${priv}" OR NOT EXISTS "${pub}")
            execute_process(COMMAND "${ZQ_OPENSSL_EXECUTABLE}" genrsa -out "${priv}" 1024
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "Generating the task plug-in's ${kind} key failed")
            endif()
            file(CHMOD "${priv}" PERMISSIONS OWNER_READ OWNER_WRITE)
            execute_process(COMMAND "${ZQ_OPENSSL_EXECUTABLE}" rsa -in "${priv}" -pubout
                -out "${pub}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "Extracting the task plug-in's ${kind} public key failed")
            endif()
        endif()
    endforeach()
    set(ZQ_PLUGIN_XDATA_PUBLIC_KEY_FILE "${ZQ_PLUGIN_KEY_DIR}/xdata.pub.pem")
    set(ZQ_PLUGIN_UNINST_PUBLIC_KEY_FILE "${ZQ_PLUGIN_KEY_DIR}/uninst.pub.pem")
    set(ZQ_PLUGIN_XDATA_PRIVATE_KEY_FILE "${ZQ_PLUGIN_KEY_DIR}/xdata.key.pem")
    set(ZQ_PLUGIN_UNINST_PRIVATE_KEY_FILE "${ZQ_PLUGIN_KEY_DIR}/uninst.key.pem")
    message(STATUS "Task plug-in keys: throw-away pairs in ${ZQ_PLUGIN_KEY_DIR}")
elseif(ZQ_PLUGIN_XDATA_PUBLIC_KEY AND ZQ_PLUGIN_UNINST_PUBLIC_KEY)
    set(ZQ_PLUGIN_XDATA_PUBLIC_KEY_FILE "${ZQ_PLUGIN_XDATA_PUBLIC_KEY}")
    set(ZQ_PLUGIN_UNINST_PUBLIC_KEY_FILE "${ZQ_PLUGIN_UNINST_PUBLIC_KEY}")
else()
    message(FATAL_ERROR "Give both ZQ_PLUGIN_XDATA_PUBLIC_KEY and ZQ_PLUGIN_UNINST_PUBLIC_KEY, or neither")
endif()

foreach(kind XDATA UNINST)
    set(file "${ZQ_PLUGIN_${kind}_PUBLIC_KEY_FILE}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Task plug-in public key ${file} not found")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" pem)
    if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n")
        message(FATAL_ERROR "${file} is not a PEM SubjectPublicKeyInfo public key")
    endif()
    string(STRIP "${pem}" pem)
    set(ZQ_PLUGIN_${kind}_PEM "${pem}")
endforeach()
