# The one declaration of a deliverable built on the framework (and of the test stand-ins that
# take a deliverable's place).
#
#   zq_add_client(<target> EXECUTABLE|LIBRARY MODULE <name> SOURCES <file>...
#                 [STATIC] [WITH_OBJECTS] [OUTPUT_NAME <file name>])
#
# EXECUTABLE   a program: binds libAldrix as ALDRIX_CLIENT_EXECUTABLE and links the
#              executables' trust library (signverify_static).
# LIBRARY      a shared library "lib<target>.dylib" (a package, plug-in or gateway): binds as
#              ALDRIX_CLIENT_LIBRARY. STATIC makes it a static library that a program of the
#              same module links; WITH_OBJECTS also gives the objects as <target>_objs, which the
#              deliverable's own tests link beside the framework's objects.
# MODULE       the module name of the deliverable's log (ALDRIX_CLIENT_MODULE_NAME).
#
# The client gets the framework's client headers and the public contract roots
# (ZQ_CLIENT_CONTRACT_ROOTS, through zq::contract), its own folder, warnings and hidden
# symbols, and nothing else: the system facilities it needs it links as zq::sys::<facility>,
# and their log lines go to its module log (<target>_logseam, taken only when a facility
# writes lines). Every symbol stays hidden; libraries are linked with no undefined symbol
# left.

# Folders whose headers are the contracts between deliverables: the framework's public headers,
# each deliverable's public interface folder (zqLaunch's: what it says to the guard) and the
# interfaces of outside packages the system calls. A new deliverable with a public folder adds
# it here.
set(ZQ_CLIENT_CONTRACT_ROOTS
    "${CMAKE_SOURCE_DIR}/src/Aldrix"
    "${CMAKE_SOURCE_DIR}/src/outside"
    "${CMAKE_SOURCE_DIR}/libzqQuorvex/public"
    "${CMAKE_SOURCE_DIR}/libLumra/public"
    "${CMAKE_SOURCE_DIR}/libSysGrant/public"
    "${CMAKE_SOURCE_DIR}/libpatchCore/public"
    "${CMAKE_SOURCE_DIR}/zqLaunch/public"
    "${CMAKE_SOURCE_DIR}/zqHelper/public")

add_library(zq_contract INTERFACE)
add_library(zq::contract ALIAS zq_contract)
target_include_directories(zq_contract INTERFACE ${ZQ_CLIENT_CONTRACT_ROOTS})

function(zq_add_client target)
    cmake_parse_arguments(ARG "EXECUTABLE;LIBRARY;STATIC;WITH_OBJECTS" "MODULE;OUTPUT_NAME"
        "SOURCES" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "zq_add_client(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(ARG_EXECUTABLE STREQUAL ARG_LIBRARY)
        message(FATAL_ERROR "zq_add_client(${target}): say EXECUTABLE or LIBRARY")
    endif()
    if(NOT ARG_MODULE)
        message(FATAL_ERROR "zq_add_client(${target}): MODULE <name> names the deliverable's log")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "zq_add_client(${target}): no SOURCES")
    endif()
    if(ARG_EXECUTABLE AND (ARG_STATIC OR ARG_WITH_OBJECTS))
        message(FATAL_ERROR "zq_add_client(${target}): STATIC and WITH_OBJECTS are for libraries")
    endif()

    if(ARG_EXECUTABLE)
        set(binding ALDRIX_CLIENT_EXECUTABLE)
    else()
        set(binding ALDRIX_CLIENT_LIBRARY)
    endif()

    # The target that compiles the sources, and how far its settings reach: the objects'
    # settings go on to the tests that link them.
    if(ARG_WITH_OBJECTS)
        set(compiled ${target}_objs)
        set(scope PUBLIC)
        add_library(${compiled} OBJECT ${ARG_SOURCES})
        add_library(${target} SHARED $<TARGET_OBJECTS:${compiled}>)
        target_link_libraries(${target} PRIVATE ${compiled})
        zq_target_defaults(${compiled})
    else()
        set(compiled ${target})
        set(scope PRIVATE)
        if(ARG_EXECUTABLE)
            add_executable(${target} ${ARG_SOURCES})
        elseif(ARG_STATIC)
            add_library(${target} STATIC ${ARG_SOURCES})
        else()
            add_library(${target} SHARED ${ARG_SOURCES})
        endif()
    endif()
    zq_target_defaults(${target})

    target_compile_definitions(${compiled} ${scope} ${binding}
        ALDRIX_CLIENT_MODULE_NAME="${ARG_MODULE}")
    target_include_directories(${compiled} ${scope} "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${compiled} ${scope} zq::contract Threads::Threads ${CMAKE_DL_LIBS})
    if(ARG_EXECUTABLE)
        target_link_libraries(${target} PRIVATE signverify_static)
    endif()

    if(ARG_LIBRARY AND NOT ARG_STATIC)
        set_target_properties(${target} PROPERTIES PREFIX "lib" SUFFIX "${ZQ_LIB_SUFFIX}")
    endif()
    if(ARG_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
    endif()
    if(NOT ARG_STATIC)
        # The log seam of the system layer, built as this module's (see zq::sys::logseam).
        add_library(${target}_logseam STATIC "${CMAKE_SOURCE_DIR}/src/Aldrix/AldrixClientLogSeam.cpp")
        zq_target_defaults(${target}_logseam)
        target_compile_definitions(${target}_logseam PRIVATE ${binding}
            ALDRIX_CLIENT_MODULE_NAME="${ARG_MODULE}")
        target_link_libraries(${target}_logseam PRIVATE zq::contract)
        if(ARG_EXECUTABLE)
            target_link_libraries(${target}_logseam PRIVATE signverify_static)
        endif()
        set_target_properties(${target} PROPERTIES ZQ_LOGSEAM ${target}_logseam)
        # Only what the client uses is linked (the system facilities are built a function at
        # a time) and recorded as needed; libraries resolve everything they use at link time
        # (the framework only through its binding).
        target_link_options(${target} PRIVATE "-Wl,--as-needed" "-Wl,--gc-sections")
        zq_pack_relocations(${target})
        zq_group_text(${target})
        if(ARG_LIBRARY)
            target_link_options(${target} PRIVATE ${ZQ_LINK_NO_UNDEFINED})
        endif()
    endif()
endfunction()
