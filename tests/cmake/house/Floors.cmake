set(floors "low" "high")

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/OrvaneFloors.cmake)
