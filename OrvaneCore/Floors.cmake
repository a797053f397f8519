# The floors of OrvaneCore, lowest first. A subsystem folder includes only folders of lower floors (and itself);
# the folders of one floor do not include each other, so the folders can never include one another in a circle.
# A new folder gets its floor here. The test OrvaneCoreFloors runs this file over the sources:
#   cmake -DCORE=<the OrvaneCore folder> -P Floors.cmake
# and fails, naming each file and include, when a folder includes one of its own floor or a higher one.
set(floors
    "base"
    "transcript audio notes"
    "meetings meetingaudio speech"
    "pipeline search agent"
    "voiceid"
    "diarization refinement"
    "live"
    "recording")

if(NOT CORE)
    message(FATAL_ERROR "Floors.cmake: pass the OrvaneCore folder as -DCORE=...")
endif()

set(level 0)
foreach(floor IN LISTS floors)
    string(REPLACE " " ";" rooms "${floor}")
    foreach(room IN LISTS rooms)
        set(floor_of_${room} ${level})
    endforeach()
    math(EXPR level "${level} + 1")
endforeach()

set(faults "")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${CORE}" "${CORE}/*")
foreach(room IN LISTS entries)
    if(NOT IS_DIRECTORY "${CORE}/${room}")
        continue()
    endif()
    if(NOT DEFINED floor_of_${room})
        string(APPEND faults "  ${room}/ has no floor: add it to the list at the top of Floors.cmake\n")
        continue()
    endif()
    file(GLOB_RECURSE sources RELATIVE "${CORE}" "${CORE}/${room}/*.h" "${CORE}/${room}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${CORE}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
            if(target STREQUAL room OR NOT DEFINED floor_of_${target})
                continue()
            endif()
            if(NOT floor_of_${target} LESS floor_of_${room})
                string(STRIP "${line}" line)
                string(APPEND faults "  ${source}: ${line} (${target}/ is not on a floor below ${room}/)\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN floors " | " order)
    message(FATAL_ERROR "OrvaneCore includes that break its floors (lowest first: ${order}):\n${faults}")
endif()
list(LENGTH floors count)
message(STATUS "OrvaneCore: every include keeps to the ${count} floors")
