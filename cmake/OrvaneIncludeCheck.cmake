# Every header of the libraries and the program includes what it uses: the target check_includes compiles, for each
# header a target lists, a file that includes that header alone, with that target's flags but without precompiled
# headers or batches (either would bring in what the header forgot). It is not part of the default build;
# scripts/test builds it. Its objects are ordinary compiler outputs, so ccache keeps them and a rebuild compiles only
# the files whose headers changed.

# orvane_check_headers(TARGET): the headers TARGET lists are checked with its flags. Call it in the folder that
# makes the target (the libraries it links are known there); the check is made when that folder's list ends, so
# every link of the target is in by then.
function(orvane_check_headers target)
    # A deferred call's arguments are read when it runs: the name goes in as text now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvane_check_headers_of [[${target}]])")
endfunction()

function(_orvane_check_headers_of target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(type ${target} TYPE)
    set(units)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.h$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE header)
        set_property(GLOBAL APPEND PROPERTY ORVANE_CHECKED_HEADERS "${header}")
        file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${header}")
        string(REGEX REPLACE "[^A-Za-z0-9]" "_" unit "${relative}")
        set(unit "${CMAKE_BINARY_DIR}/check_includes/${target}/${unit}.cpp")
        # Written only when its text changes, so a new configuration recompiles nothing.
        file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${header}\"\n" @ONLY)
        list(APPEND units "${unit}")
    endforeach()
    if(NOT units)
        return()
    endif()

    set(check check_includes_${target})
    add_library(${check} OBJECT EXCLUDE_FROM_ALL ${units})
    set_target_properties(${check} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON AUTOMOC OFF AUTOUIC OFF
        AUTORCC OFF)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${check} PRIVATE ${target})
    else()
        # The target's own flags, its private ones included, and those of what it links.
        target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
        target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
        target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
        get_target_property(links ${target} LINK_LIBRARIES)
        if(links)
            # Links made from another folder carry a marker of that folder, which is no library.
            list(FILTER links EXCLUDE REGEX "^::@")
            target_link_libraries(${check} PRIVATE ${links})
        endif()
    endif()
    # Only whether it compiles counts: no optimisation, no debug information, no warnings (the build shows those).
    target_compile_options(${check} PRIVATE -O0 -g0 -w)
    set_property(GLOBAL APPEND PROPERTY ORVANE_HEADER_CHECKS ${check})
endfunction()

# orvane_check_includes(FOLDER...): the target check_includes, with the checks of every target that asked for one;
# a header under the FOLDERs that no such target lists fails the configuration (it would go unchecked). Call it
# after the folders are added.
function(orvane_check_includes)
    get_property(listed GLOBAL PROPERTY ORVANE_CHECKED_HEADERS)
    get_property(checks GLOBAL PROPERTY ORVANE_HEADER_CHECKS)
    # Every header under the folders, also one no target lists yet (the one place that looks for files).
    set(unlisted)
    foreach(folder IN LISTS ARGN)
        file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${folder}/*.h")
        foreach(header IN LISTS headers)
            if(NOT header IN_LIST listed)
                file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${header}")
                list(APPEND unlisted "${relative}")
            endif()
        endforeach()
    endforeach()
    if(unlisted)
        list(JOIN unlisted "\n  " unlisted)
        message(FATAL_ERROR "These headers are listed by no target that checks its headers; list each beside its "
            "source in its folder's CMakeLists.txt:\n  ${unlisted}")
    endif()
    add_custom_target(check_includes)
    add_dependencies(check_includes ${checks})
endfunction()
