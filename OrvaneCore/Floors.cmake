# The floors of OrvaneCore, lowest first. A subsystem folder includes only folders of lower floors (and itself);
# the folders of one floor do not include each other, so the folders can never include one another in a circle.
# A new folder gets its floor here. The test OrvaneCoreFloors runs this file over what the compiler reported for a
# build:
#   cmake -DBUILD=<the build folder> -P Floors.cmake
# and fails, naming each file and include, when a folder reaches one of its own floor or a higher one.
set(floors
    "base"
    "transcript audio notes"
    "meetings meetingaudio speech"
    "pipeline search agent"
    "voiceid"
    "diarization refinement"
    "live"
    "recording")

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/OrvaneFloors.cmake)
