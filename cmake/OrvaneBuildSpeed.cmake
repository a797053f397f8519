# Build speed for the many test programs and the Qt-heavy libraries, without changing what is built:
# - ORVANE_PCH: the common system headers (the standard library, Qt, the test framework) precompiled once for each
#   target. The lists hold system headers only: every file still includes what it uses and builds without them.
# - ORVANE_UNITY: the engine libraries compiled in batches of files (the test run turns it on; it makes
#   a one-file change rebuild its batch, so it is off for day-to-day work). Their files keep their file-local helpers
#   apart by name.
# - ORVANE_DEBUG_INFO: off drops debug information, which costs a quarter of the compile time and most of the link.
option(ORVANE_PCH "Precompile the common system headers" ON)
option(ORVANE_UNITY "Compile the engine libraries in batches of files" OFF)
option(ORVANE_DEBUG_INFO "Build with debug information" ON)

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

# orvane_unity(TARGET): the library's files in batches when ORVANE_UNITY is on.
function(orvane_unity target)
    if(ORVANE_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()
