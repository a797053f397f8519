# The floors of the program, lowest first. A folder includes only folders of lower floors (and itself); the folders of
# one floor do not include each other, so they can never include one another in a circle. At the bottom the parts
# every screen may use (widgets, the updater, the navigation state and the notifications), then the screens, the
# shell that holds them, the composition of the services and main.cpp. A new folder gets its floor here. The test
# AppFloors runs this file over what the compiler reported for a build:
#   cmake -DBUILD=<the build folder> -P Floors.cmake
# and fails, naming each file and include, when a folder reaches one of its own floor or a higher one.
set(floors
    "widgets updater state"
    "sidebar chat debuglog onboarding settings"
    "search"
    "meeting editor"
    "voice"
    "recording"
    "shell"
    "composition"
    "main.cpp")

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/OrvaneFloors.cmake)
