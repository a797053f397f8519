# The floors check over a real compile of tests/cmake/house: every form of an include that climbs a floor is named
# (a quoted path from the include folder, a quoted path relative to the file, an angled path), and nothing else is.
#   cmake -DWORK=<a scratch folder> -DCXX=<compiler> -DNINJA=<ninja> -P FloorsCheckTest.cmake
set(house ${CMAKE_CURRENT_LIST_DIR}/house)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${house} -B ${WORK} -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_MAKE_PROGRAM=${NINJA} OUTPUT_QUIET RESULT_VARIABLE failed)
if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} OUTPUT_QUIET RESULT_VARIABLE failed)
endif()
if(failed)
    message(FATAL_ERROR "the house did not build")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD=${WORK} -DNINJA=${NINJA} -P ${house}/Floors.cmake
    RESULT_VARIABLE failed ERROR_VARIABLE report OUTPUT_VARIABLE report)

set(wrong "")
if(NOT failed)
    string(APPEND wrong "the check passed\n")
endif()
foreach(expected IN ITEMS [[house/low/Quoted.cpp: #include "high/Top.h" (high is not on a floor below low)]]
        [[house/low/Relative.cpp: #include "../high/Top.h" (high is not on a floor below low)]]
        [[house/low/Angled.cpp: #include <high/Top.h> (high is not on a floor below low)]])
    string(FIND "${report}" "${expected}" at)
    if(at EQUAL -1)
        string(APPEND wrong "not named: ${expected}\n")
    endif()
endforeach()
foreach(innocent IN ITEMS Ground.cpp Top.cpp Top.h Ground.h)
    if(report MATCHES "house/[a-z]+/${innocent}:")
        string(APPEND wrong "named though it keeps to its floor: ${innocent}\n")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "${wrong}The check said:\n${report}")
endif()
