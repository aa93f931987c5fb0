# Small helper functions shared by every deliverable and test.

# zq_target_defaults(<target>): warnings and hidden symbols.
function(zq_target_defaults target)
    target_compile_options(${target} PRIVATE ${ZQ_WARNINGS})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zq_sign_command(<var> <file>): in <var>, the custom-command words that sign <file> with
# identity one (empty when staged files are not signed).
function(zq_sign_command var file)
    set(sign "")
    if(ZQ_SIGN_STAGED)
        set(sign COMMAND zqsign sign --key "${ZQ_SIGN_KEY_FILE}" --cert "${ZQ_SIGN_CERT_FILE}")
        if(ZQ_SIGN_CHAIN_FILE)
            list(APPEND sign --chain "${ZQ_SIGN_CHAIN_FILE}")
        endif()
        list(APPEND sign "${file}")
    endif()
    set(${var} ${sign} PARENT_SCOPE)
endfunction()

# zq_copy_signed(<target> <from> <to>): after <target> builds, copy <from> to <to> and sign the
# copy with identity one (when staged files are signed).
function(zq_copy_signed target from to)
    get_filename_component(dir "${to}" DIRECTORY)
    zq_sign_command(sign "${to}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -E copy "${from}" "${to}"
        ${sign}
        VERBATIM)
    if(sign)
        add_dependencies(${target} zqsign zq_trust_material)
    endif()
endfunction()

# zq_stage(<target> [SUBDIR dir]): put the built file into the staged install tree, stripped,
# and sign it there. Its debug information goes to build/debug/[dir/]<name>.debug, which the
# staged file names in a debug link, so debuggers still find it.
function(zq_stage target)
    cmake_parse_arguments(ARG "" "SUBDIR" "" ${ARGN})
    set(dest "${ZQ_STAGE_DIR}")
    set(debugDir "${CMAKE_BINARY_DIR}/debug")
    if(ARG_SUBDIR)
        set(dest "${ZQ_STAGE_DIR}/${ARG_SUBDIR}")
        set(debugDir "${debugDir}/${ARG_SUBDIR}")
    endif()
    set(staged "${dest}/$<TARGET_FILE_NAME:${target}>")
    set(debugFile "${debugDir}/$<TARGET_FILE_NAME:${target}>.debug")
    zq_sign_command(sign "${staged}")
    if(sign)
        add_dependencies(${target} zqsign zq_trust_material)
    endif()
    if(CMAKE_OBJCOPY)
        # Stripped before signing: the signature covers the bytes that ship, and every start
        # hashes the whole file.
        set(place
            COMMAND ${CMAKE_COMMAND} -E make_directory "${debugDir}"
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug "$<TARGET_FILE:${target}>" "${debugFile}"
            COMMAND ${CMAKE_OBJCOPY} --strip-unneeded "--add-gnu-debuglink=${debugFile}"
                    "$<TARGET_FILE:${target}>" "${staged}")
    else()
        set(place COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${staged}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dest}"
        ${place}
        ${sign}
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY ZQ_STAGED_TARGETS ${target})
endfunction()

# zq_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [OWN_MAIN]):
# one GoogleTest binary, its cases discovered at test time (not at build time, so
# binaries that need an environment, such as Qt ones, never run during the build).
function(zq_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${ZQ_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zq_test_support GTest::gtest GTest::gmock
        Threads::Threads)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "ZQ_STAGE_DIR=${ZQ_STAGE_DIR}"
        ENVIRONMENT_MODIFICATION "ZQ_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()
