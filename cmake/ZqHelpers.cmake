# Small helper functions shared by every deliverable and test.

# zq_target_defaults(<target>): warnings, hidden symbols and sources joined in batches (see
# zq_join_target_sources).
function(zq_target_defaults target)
    get_target_property(joining ${target} ZQ_JOINING)
    if(NOT joining AND ZQ_UNITY_BATCH GREATER 1)
        set_property(TARGET ${target} PROPERTY ZQ_JOINING ON)
        cmake_language(EVAL CODE "cmake_language(DEFER CALL zq_join_target_sources [[${target}]])")
    endif()
    target_compile_options(${target} PRIVATE ${ZQ_WARNINGS})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# zq_pack_relocations(<target>): the deliverable's relative relocations packed (DT_RELR): a
# bitmap of a few hundred bytes in place of 24 bytes a relocation, which the loader reads and
# applies as the file is loaded (libAldrix: 4,855 of them, 116 KB).
add_library(zq_relr_abi OBJECT "${CMAKE_CURRENT_LIST_DIR}/relr_abi.cpp")
zq_target_defaults(zq_relr_abi)
function(zq_pack_relocations target)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:zq_relr_abi>)
    if(ZQ_LLD)
        target_link_options(${target} PRIVATE "-Wl,--pack-dyn-relocs=relr")
    else()
        target_link_options(${target} PRIVATE "-Wl,-z,pack-relative-relocs")
    endif()
endfunction()

# zq_group_text(<target>): code the compiler marks as run once at start-up, or as cold, linked
# in runs of its own, as the GNU linker's default script does (lld needs asking). A library's
# static initialisers then share a few pages, and the code a start runs is not spread over
# pages that mostly hold error paths: each page of code a fresh process touches costs it a fault.
function(zq_group_text target)
    if(ZQ_LLD)
        target_link_options(${target} PRIVATE "-Wl,-z,keep-text-section-prefix")
    endif()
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

# zq_sign_after_link(<target>): <target>'s POST_BUILD step signs a file. The test PKI is made
# anew whenever its tool changes, and a file signed by the old identity no longer verifies: the
# target links again (and so signs again) when the key or the certificate changes, not only
# when its own inputs do.
function(zq_sign_after_link target)
    add_dependencies(${target} zqsign zq_trust_material)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZQ_SIGNER_FILES})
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
        zq_sign_after_link(${target})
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
        zq_sign_after_link(${target})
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

# zq_add_stage_target(<name>): a target that builds the staged install tree and nothing
# else: every target zq_stage placed there and every target named stage_*. Called once, after
# every directory was added.
function(zq_add_stage_target name)
    get_property(staged GLOBAL PROPERTY ZQ_STAGED_TARGETS)
    set(dirs "${CMAKE_SOURCE_DIR}")
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(sub DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${sub})
        get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            if(target MATCHES "^stage_")
                list(APPEND staged ${target})
            endif()
        endforeach()
    endwhile()
    add_custom_target(${name})
    add_dependencies(${name} ${staged})
endfunction()

# zq_test_code(<target>): warnings and the quick flags of code that never ships; every target
# of test code (test binaries, their helper programs, stand-ins and fixtures) gets them.
function(zq_test_code target)
    target_compile_options(${target} PRIVATE ${ZQ_WARNINGS} ${ZQ_TEST_CODE_FLAGS})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        target_link_options(${target} PRIVATE ${ZQ_TEST_CODE_LINK_FLAGS})
    endif()
    if(type STREQUAL "EXECUTABLE")
        # Linked at a fixed address, a test program has nothing to relocate when it starts: in
        # the sanitizer tree one carries half a million relative relocations (the sanitizers'
        # data of every check), a fifth of the start-up that every test pays.
        target_link_options(${target} PRIVATE -no-pie)
    endif()
endfunction()

# zq_join_sources(<target> <var> BATCH <n> [BY <function>] [USING_LAST] SOURCES <file>...): in
# <var>, the sources of <target> with its C++ files joined into batches of at most <n>, each
# batch one generated file that includes them: the standard library and the other common
# headers are parsed, and their templates instantiated, once a batch instead of once a file.
# The generated file names each source by its path relative to the generated file (CMake's own
# unity files use absolute paths), so the file and every __FILE__ in it read the same in every
# checkout and the compiler cache finds them from a fresh clone. Only sources with the same
# compile properties of their own share a batch, which gets those properties. A source keeps
# its own translation unit when it is generated, not C++, or marked SKIP_UNITY_BUILD_INCLUSION
# (with the reason beside it). USING_LAST: a source with a using-directive comes last in its
# batch, at most one a batch (the others keep their own unit), so the names it brings in never
# reach another source's lookups.
function(zq_join_sources target var)
    cmake_parse_arguments(ARG "USING_LAST" "BATCH;BY" "SOURCES" ${ARGN})
    set(own_properties COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    set(kept "")
    set(keys "")
    foreach(src ${ARG_SOURCES})
        get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        get_source_file_property(skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(generated "${src}" GENERATED)
        if(ARG_BATCH LESS 2 OR NOT abs MATCHES "\\.cpp$" OR skip OR generated)
            list(APPEND kept "${src}")
            continue()
        endif()
        set(signature "")
        foreach(property ${own_properties})
            get_source_file_property(value "${src}" ${property})
            string(APPEND signature "${property}=${value}|")
        endforeach()
        string(MD5 key "${signature}")
        if(NOT key IN_LIST keys)
            list(APPEND keys ${key})
            set(members_${key} "")
            set(last_${key} "")
            foreach(property ${own_properties})
                get_source_file_property(property_${key}_${property} "${src}" ${property})
            endforeach()
        endif()
        set(using "")
        if(ARG_USING_LAST)
            file(STRINGS "${abs}" using REGEX "^[ \t]*using[ \t]+namespace[ \t]")
        endif()
        if(using)
            list(APPEND last_${key} "${abs}")
        else()
            list(APPEND members_${key} "${abs}")
        endif()
    endforeach()
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity")
    set(group 0)
    foreach(key ${keys})
        math(EXPR group "${group} + 1")
        set(joined ${members_${key}})
        set(lasts ${last_${key}})
        list(LENGTH joined count)
        list(LENGTH lasts last_count)
        # As few batches as the size allows, of even sizes, so no batch is much longer to
        # compile than the others.
        math(EXPR batches "(${count} + ${last_count} + ${ARG_BATCH} - 1) / ${ARG_BATCH}")
        set(first 0)
        foreach(batch RANGE 1 ${batches})
            math(EXPR end "(${count} * ${batch}) / ${batches}")
            math(EXPR size "${end} - ${first}")
            list(SUBLIST joined ${first} ${size} members)
            set(first ${end})
            if(lasts)
                list(POP_FRONT lasts last)
                list(APPEND members "${last}")
                math(EXPR size "${size} + 1")
            endif()
            if(size EQUAL 0)
                continue()
            elseif(size EQUAL 1)
                list(APPEND kept ${members})
                continue()
            endif()
            set(file "${dir}/unity_${group}_${batch}.cpp")
            set(content "// Generated by ${ARG_BY}: the sources of one batch of ${target}.\n")
            foreach(member ${members})
                file(RELATIVE_PATH rel "${dir}" "${member}")
                string(APPEND content "#include \"${rel}\"\n")
            endforeach()
            file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
            foreach(property ${own_properties})
                if(property_${key}_${property})
                    set_source_files_properties("${file}" PROPERTIES
                        ${property} "${property_${key}_${property}}")
                endif()
            endforeach()
            list(APPEND kept "${file}")
        endforeach()
        list(APPEND kept ${lasts})
    endforeach()
    set(${var} ${kept} PARENT_SCOPE)
endfunction()

# zq_join_target_sources(<target>): the C++ sources of a deliverable joined into batches of
# ZQ_UNITY_BATCH (see zq_join_sources); run at the end of the directory that declared it, once
# every source and source property is set. Entries that are generator expressions (objects of
# other targets) stay as they are. With AUTOMOC the sources stay listed, not compiled, so moc
# still finds the headers beside them.
function(zq_join_target_sources target)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
        return()
    endif()
    set(plain "")
    set(expressions "")
    foreach(src ${sources})
        if(src MATCHES "^\\$<")
            list(APPEND expressions "${src}")
        else()
            list(APPEND plain "${src}")
        endif()
    endforeach()
    zq_join_sources(${target} joined BATCH ${ZQ_UNITY_BATCH} BY zq_target_defaults USING_LAST
        SOURCES ${plain})
    if(joined STREQUAL plain)
        return()
    endif()
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
        foreach(src ${plain})
            if(NOT src IN_LIST joined)
                set_source_files_properties("${src}" PROPERTIES HEADER_FILE_ONLY ON)
                list(APPEND joined "${src}")
            endif()
        endforeach()
    endif()
    set_property(TARGET ${target} PROPERTY SOURCES ${joined} ${expressions})
endfunction()

# zq_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [COST n] [OWN_MAIN]
#     [CASE_BY_CASE suites...]):
# one GoogleTest binary, its cases discovered at test time (not at build time, so binaries
# that need an environment, such as Qt ones, never run during the build), the quick ones of a
# suite run together in one process (cmake/ZqTestCases.cmake) unless the suite is named under
# CASE_BY_CASE (its cases leave what the next would trip on: a process-wide object set up
# once, an IPC object). Every test runs through zq_test_run (a temporary directory of its own,
# nothing of it left running), needs the leftovers check around the run, and gets in its
# environment ZQ_STAGE_DIR, ZQ_BUILD_DIR, ZQ_SOURCE_DIR and the paths zq_test_paths names.
# Cases labelled "slow" start first (COST, default 1000 for them) and default to a 900 s
# time-out; the others are ordered by the times CTest recorded (scripts/run-tests.sh seeds a new
# tree's record from tests/case-times.txt).
function(zq_add_test name)
    cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;CASE_BY_CASE"
        ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        if("slow" IN_LIST ARG_LABELS)
            set(ARG_TIMEOUT 900)
        else()
            set(ARG_TIMEOUT 120)
        endif()
    endif()
    # Each case after the first of a batch adds to its time-out.
    set(extra_timeout 30)
    # The sanitizers slow every case about threefold; zqtest::patience stretches the cases'
    # own waits by as much, so their outer bound follows.
    if(ZQ_SANITIZE OR ZQ_SANITIZE_THREAD)
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
        math(EXPR extra_timeout "${extra_timeout} * 3")
    endif()
    if(NOT ARG_COST AND "slow" IN_LIST ARG_LABELS)
        set(ARG_COST 1000)
    endif()
    zq_join_sources(${name} sources BATCH ${ZQ_TEST_UNITY_BATCH} BY zq_add_test
        SOURCES ${ARG_SOURCES})
    add_executable(${name} ${sources})
    zq_test_code(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zq_test_support GTest::gtest GTest::gmock
        Threads::Threads)
    if(NOT ARG_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    add_dependencies(${name} zq_test_run)
    set_property(TARGET ${name} PROPERTY ZQ_TEST_ENVIRONMENT ${ZQ_TEST_BASE_ENVIRONMENT})

    # The cases are registered when CTest reads the tree (cmake/ZqTestCases.cmake).
    set(cost "")
    if(ARG_COST)
        set(cost "COST ${ARG_COST}")
    endif()
    set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake")
    file(GENERATE OUTPUT "${props}" CONTENT
"include([==[${PROJECT_SOURCE_DIR}/cmake/ZqTestCases.cmake]==])
zq_register_cases(
    EXECUTABLE [==[$<TARGET_FILE:${name}>]==]
    RUNNER [==[$<TARGET_FILE:zq_test_run>]==]
    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    SLOW_CASES [==[${PROJECT_SOURCE_DIR}/tests/case-times.txt]==]
    LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_case_list.cmake]==]
    BATCH ${ZQ_TEST_CASE_BATCH}
    TIMEOUT ${ARG_TIMEOUT}
    EXTRA_TIMEOUT ${extra_timeout} ${cost}
    LABELS [==[${ARG_LABELS}]==]
    CASE_BY_CASE [==[${ARG_CASE_BY_CASE}]==]
    ENVIRONMENT [==[$<TARGET_GENEX_EVAL:${name},$<TARGET_PROPERTY:${name},ZQ_TEST_ENVIRONMENT>>]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# zq_test_paths(<test> NAME=path ...): paths the test binary reads at run time with
# zqtest::testPath("NAME"). They reach it through its environment, not its compile line, so
# its objects are the same in every checkout and build tree and the compiler cache finds them.
function(zq_test_paths target)
    set_property(TARGET ${target} APPEND PROPERTY ZQ_TEST_ENVIRONMENT ${ARGN})
endfunction()

# zq_find_qt_test(): Qt's test library for the test binaries of this directory, without the
# build directory Qt's package puts on every consumer's compile line (QT_TESTCASE_BUILDDIR, read
# only by QFINDTESTDATA and QTEST_MAIN, which no test uses): an absolute path there makes each
# checkout's objects differ, and the compiler cache misses them in a fresh clone.
macro(zq_find_qt_test)
    find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
    get_target_property(_zq_qt_test_definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
    if(_zq_qt_test_definitions)
        list(FILTER _zq_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
        set_property(TARGET Qt5::Test PROPERTY
            INTERFACE_COMPILE_DEFINITIONS ${_zq_qt_test_definitions})
    endif()
endmacro()
