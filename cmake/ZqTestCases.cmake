# Registers a GoogleTest binary's cases with CTest when CTest reads the tree (included from the
# file zq_add_test generates for each binary). The binary lists its cases; the list is kept
# beside it and made again when the binary, this registration or the list of slow cases changes.
#
# A case named in the slow-case list (tests/case-times.txt: three seconds or more in the
# sanitizer tree) is a test of its own, and so is each case of a suite named CASE_BY_CASE. The
# other cases of a suite run together, up to BATCH of them in one process, as one test named
# "<binary>:<Suite>.quick-<n>" (two binaries may have suites of one name). The cases of a batch
# share its process, temporary directory and IPC namespace, and run in the order they are
# declared. What most of them cost is the start and end of a test process (a sanitized one maps
# and faults in tens of megabytes, and on a virtual machine whose page tables the host keeps,
# processes start one at a time however many cores there are).
# A suite with a single quick case keeps that case's own name. Cases whose name starts with
# DISABLED_ are registered as disabled tests: other cases run them as children.
#
# CTest reads the tree without the project's policies.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(_zq_test_cases_script "${CMAKE_CURRENT_LIST_FILE}")

# Appends one test to `out` in the caller. (A function: a macro would read the backslashes of its
# arguments again.)
function(zq_case_test test_name filter timeout extra)
    string(APPEND out "add_test([==[${test_name}]==] [==[${ARG_RUNNER}]==] "
        "[==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==]"
        " --gtest_also_run_disabled_tests)\n"
        "set_tests_properties([==[${test_name}]==] PROPERTIES ${common}"
        " TIMEOUT ${timeout} ${extra})\n")
    set(out "${out}" PARENT_SCOPE)
endfunction()

# zq_register_cases(EXECUTABLE <file> RUNNER <zq_test_run> WORKING_DIRECTORY <dir>
#     SLOW_CASES <file> LIST <file> BATCH <n> TIMEOUT <s> EXTRA_TIMEOUT <s per batched case>
#     [COST <n>] LABELS <labels...> [CASE_BY_CASE <suites...>] ENVIRONMENT <NAME=value...>)
function(zq_register_cases)
    cmake_parse_arguments(ARG ""
        "EXECUTABLE;RUNNER;WORKING_DIRECTORY;SLOW_CASES;LIST;BATCH;TIMEOUT;EXTRA_TIMEOUT;COST"
        "LABELS;CASE_BY_CASE;ENVIRONMENT" ${ARGN})
    if(NOT EXISTS "${ARG_EXECUTABLE}")
        get_filename_component(name "${ARG_EXECUTABLE}" NAME)
        add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
        return()
    endif()
    if(EXISTS "${ARG_LIST}" AND "${ARG_LIST}" IS_NEWER_THAN "${ARG_EXECUTABLE}"
        AND "${ARG_LIST}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
        AND "${ARG_LIST}" IS_NEWER_THAN "${_zq_test_cases_script}"
        AND "${ARG_LIST}" IS_NEWER_THAN "${ARG_SLOW_CASES}")
        include("${ARG_LIST}")
        return()
    endif()

    execute_process(COMMAND "${ARG_RUNNER}" "${ARG_EXECUTABLE}" --gtest_list_tests
        WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}" TIMEOUT 60
        OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR
            "${ARG_EXECUTABLE} could not list its cases (${status}):\n${listing}${errors}")
    endif()

    set(slow "")
    if(EXISTS "${ARG_SLOW_CASES}")
        file(STRINGS "${ARG_SLOW_CASES}" entries REGEX "^[^#]")
        foreach(entry IN LISTS entries)
            string(REGEX REPLACE " .*" "" entry "${entry}")
            list(APPEND slow "${entry}")
        endforeach()
    endif()

    # Suite lines end in a dot (a typed suite's may carry a comment); case lines are indented.
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suite "")
    set(suites "")
    set(alone "")
    set(disabled "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            list(APPEND suites "${suite}")
            set(quick_${suite} "")
        elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
            set(case "${suite}.${CMAKE_MATCH_1}")
            if(case MATCHES "^(.*/)?DISABLED_|\\.DISABLED_")
                list(APPEND disabled "${case}")
            elseif(case IN_LIST slow OR suite IN_LIST ARG_CASE_BY_CASE)
                list(APPEND alone "${case}")
            else()
                list(APPEND quick_${suite} "${case}")
            endif()
        endif()
    endforeach()

    get_filename_component(binary "${ARG_EXECUTABLE}" NAME)
    set(common "WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]")
    string(APPEND common " LABELS [==[${ARG_LABELS}]==] FIXTURES_REQUIRED zq_leftovers")
    string(APPEND common " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]")
    if(ARG_COST)
        string(APPEND common " COST ${ARG_COST}")
    endif()
    set(out "")
    # A case's own test tells a skip from a pass; in a batch a skip shows in the output only.
    set(skip "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")

    foreach(case IN LISTS disabled)
        zq_case_test("${case}" "${case}" ${ARG_TIMEOUT} "${skip} DISABLED TRUE")
    endforeach()
    foreach(case IN LISTS alone)
        zq_case_test("${case}" "${case}" ${ARG_TIMEOUT} "${skip}")
    endforeach()
    foreach(suite IN LISTS suites)
        list(LENGTH quick_${suite} left)
        set(batch 0)
        while(left GREATER 0)
            set(take ${ARG_BATCH})
            if(take LESS 1 OR left LESS take)
                set(take ${left})
            endif()
            list(SUBLIST quick_${suite} 0 ${take} cases)
            math(EXPR left "${left} - ${take}")
            if(left GREATER 0)
                list(SUBLIST quick_${suite} ${take} -1 quick_${suite})
            endif()
            if(take EQUAL 1)
                zq_case_test("${cases}" "${cases}" ${ARG_TIMEOUT} "${skip}")
            else()
                math(EXPR batch "${batch} + 1")
                list(JOIN cases ":" filter)
                math(EXPR timeout "${ARG_TIMEOUT} + ${ARG_EXTRA_TIMEOUT} * (${take} - 1)")
                zq_case_test("${binary}:${suite}.quick-${batch}" "${filter}" ${timeout} "")
            endif()
        endwhile()
    endforeach()

    file(WRITE "${ARG_LIST}.new" "${out}")
    file(RENAME "${ARG_LIST}.new" "${ARG_LIST}")
    include("${ARG_LIST}")
endfunction()
cmake_policy(POP)
