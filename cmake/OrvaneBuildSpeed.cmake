# Build speed for the many test programs and the Qt-heavy libraries, without changing what is built:
# - ORVANE_PCH: the common system headers (the standard library, Qt, the test framework) precompiled once for each
#   target. The lists hold system headers only: every file still includes what it uses and builds without them.
# - ORVANE_UNITY: every target's files compiled in batches of eight (the test run turns it on; it makes a one-file
#   change rebuild its batch, so it is off for day-to-day work). The libraries' files keep their file-local helpers
#   apart by name; orvane_compile_alone() names the files that are never batched.
# - ORVANE_DEBUG_INFO: OFF drops debug information, which costs a quarter of the compile time and most of the link;
#   LINES keeps only file and line (what a sanitizer's report prints), at about a third less compile time than ON.
option(ORVANE_PCH "Precompile the common system headers" ON)
option(ORVANE_UNITY "Compile every target's files in batches" OFF)
set(ORVANE_DEBUG_INFO ON CACHE STRING "Debug information: ON, LINES (file and line only) or OFF")
set_property(CACHE ORVANE_DEBUG_INFO PROPERTY STRINGS ON LINES OFF)

set(ORVANE_PCH_STD <algorithm> <atomic> <chrono> <cmath> <functional> <memory> <mutex> <optional> <string>
    <thread> <vector>)
set(ORVANE_PCH_GTEST <gtest/gtest.h>)
set(ORVANE_PCH_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QSettings> <QString> <QStringList> <QThread> <QTimer>
    <QUrl> <QVariant>)
set(ORVANE_PCH_QTTEST <QSignalSpy> <QTemporaryDir> <QTest>)
set(ORVANE_PCH_WIDGETS <QApplication> <QColor> <QHBoxLayout> <QLabel> <QLineEdit> <QMenu> <QPainter> <QPainterPath>
    <QPushButton> <QToolButton> <QVBoxLayout> <QWidget>)

# orvane_precompile(TARGET KIND...): the standard headers and those of each KIND (gtest, core, qttest, widgets).
function(orvane_precompile target)
    if(NOT ORVANE_PCH)
        return()
    endif()
    set(headers ${ORVANE_PCH_STD})
    foreach(kind IN LISTS ARGN)
        string(TOUPPER "${kind}" kind)
        list(APPEND headers ${ORVANE_PCH_${kind}})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

if(ORVANE_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# orvane_compile_alone(FILE...): files compiled on their own even in a batched build: those that include X11's
# headers, whose macros (None, Status, Bool) clash with ordinary names, and tests whose file-local fakes and helpers
# share their names with another test's.
function(orvane_compile_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
