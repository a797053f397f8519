# The engine and platform libraries draw and show nothing: Qt Gui and Qt Widgets are the program's (app/). Their
# targets get no link to either, but Qt's include root holds every module's headers, so <QtGui/QImage> would still
# compile there. orvane_without_qt_gui() puts no-qt-gui/ ahead of Qt's include root (an -I folder is searched before
# the -isystem ones): its QtGui/qtguiglobal.h and QtWidgets/qtwidgetsglobal.h, which every header of those modules
# includes, stop the compile with an #error.
include_guard(GLOBAL)

# orvane_without_qt_gui(TARGET): TARGET's own files (and its headers, each compiled alone by check_includes) cannot
# include Qt Gui or Qt Widgets; what links TARGET is not affected. Call it after orvane_check_headers(TARGET), in the
# folder that makes TARGET. It also makes the probe no_qt_gui_TARGET (not built by default): the files of
# no-qt-gui-probe/, each including one of the two modules, compiled with TARGET's flags; the test NoQtGui builds the
# probes and expects every file to fail.
function(orvane_without_qt_gui target)
    set(refused "${PROJECT_SOURCE_DIR}/cmake/no-qt-gui")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        # Nothing of it compiles but its headers' check, which is made when the folder's list ends.
        cmake_language(EVAL CODE
            "cmake_language(DEFER CALL target_include_directories check_includes_${target} BEFORE PRIVATE [[${refused}]])")
    else()
        target_include_directories(${target} BEFORE PRIVATE "${refused}")
    endif()
    # Made when the folder's list ends, with every flag and link of the target in by then.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvane_qt_gui_probe [[${target}]])")
endfunction()

function(_orvane_qt_gui_probe target)
    set(flags ${target})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(flags check_includes_${target})
    endif()
    set(probe no_qt_gui_${target})
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/no-qt-gui-probe/Gui.cpp
        ${PROJECT_SOURCE_DIR}/cmake/no-qt-gui-probe/Widgets.cpp)
    set_target_properties(${probe} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON AUTOMOC OFF AUTOUIC OFF
        AUTORCC OFF)
    target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${flags},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${probe} PRIVATE $<TARGET_PROPERTY:${flags},COMPILE_DEFINITIONS>)
    # The first error is the one that counts: the refusal, or a header not found.
    target_compile_options(${probe} PRIVATE $<TARGET_PROPERTY:${flags},COMPILE_OPTIONS> -O0 -g0 -Wfatal-errors)
    get_target_property(links ${flags} LINK_LIBRARIES)
    if(links)
        # Links made from another folder carry a marker of that folder, which is no library.
        list(FILTER links EXCLUDE REGEX "^::@")
        target_link_libraries(${probe} PRIVATE ${links})
    endif()
    set_property(GLOBAL APPEND PROPERTY ORVANE_NO_QT_GUI_PROBES ${probe})
endfunction()
