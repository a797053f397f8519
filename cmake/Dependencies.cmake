# Every system package the build uses, each looked up once, here; the CMakeLists link the targets these make
# (Qt6::*, PkgConfig::<NAME>, ...). Only what a build configures is looked up: the engine build needs neither the
# platform layers' packages nor the program's.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The engine libraries.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Sql Concurrent Test)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(ICU 60 REQUIRED COMPONENTS uc)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)

# The platform layers: the sound server, the key store, the recogniser and the X11 desktop.
if(NOT ORVANE_ENGINE_ONLY)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
    pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
    # Not an imported target: Debian's pocketsphinx.pc names an include folder that does not exist, which CMake
    # refuses on imported targets.
    pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
    pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
    pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
endif()

# The program: the Widgets shell, the note editor's web view, the updater's signatures and archives.
if(NOT ORVANE_ENGINE_ONLY AND ORVANE_BUILD_APP)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Svg DBus WebEngineWidgets WebChannel Quick OpenGLWidgets)
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
    find_package(LibArchive REQUIRED)
    # The chat's Markdown: cmark-gfm and its GitHub extensions (Debian ships no CMake or pkg-config file for these).
    find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm-core-extensions.h REQUIRED)
    find_library(CMARK_GFM_LIBRARY cmark-gfm REQUIRED)
    find_library(CMARK_GFM_EXTENSIONS_LIBRARY cmark-gfm-extensions REQUIRED)
endif()

# The tests.
if(ORVANE_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Qml)
endif()
