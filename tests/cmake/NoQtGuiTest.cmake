# Builds the probes no_qt_gui_<library> (cmake/OrvaneNoQtGui.cmake): each of their files includes a Qt Gui or Qt
# Widgets header with a library's flags, and each must fail to compile, refused by cmake/no-qt-gui or not found.
#   cmake -DBUILD=<the build folder> -DNINJA=<ninja> -DPROBES=<probe;...> -DOBJECTS=<their objects> -P NoQtGuiTest.cmake
# A probe that once compiled (say, while the refusal was missing) would be up to date, and a compiler cache would
# hand back that object, not knowing that a new header now comes first: every run compiles afresh.
file(REMOVE ${OBJECTS})
execute_process(COMMAND ${CMAKE_COMMAND} -E env CCACHE_DISABLE=1 ${NINJA} -C ${BUILD} -k 0 ${PROBES}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
# Ninja prints each failed command's output whole, after a line "FAILED: <object>": a file is refused when the
# output after its line, up to the next one, says why.
set(wrong "")
foreach(probe IN LISTS PROBES)
    foreach(file IN ITEMS Gui Widgets)
        set(refused FALSE)
        if(output MATCHES "FAILED: [^\n]*${probe}\\.dir/[^\n]*/${file}\\.cpp\\.o *\n")
            string(FIND "${output}" "${CMAKE_MATCH_0}" at)
            string(SUBSTRING "${output}" ${at} -1 block)
            string(LENGTH "${CMAKE_MATCH_0}" skip)
            string(SUBSTRING "${block}" ${skip} -1 rest)
            string(FIND "${rest}" "FAILED: " end)
            string(SUBSTRING "${rest}" 0 ${end} block)
            if(block MATCHES "use no Qt (Gui|Widgets)|No such file or directory")
                set(refused TRUE)
            endif()
        endif()
        if(NOT refused)
            string(APPEND wrong "  ${probe}: ${file}.cpp was not refused\n")
        endif()
    endforeach()
endforeach()
if(NOT failed)
    string(APPEND wrong "  every probe compiled\n")
endif()
if(wrong)
    message(FATAL_ERROR "Qt Gui or Qt Widgets reached an engine or platform library:\n${wrong}The build said:\n${output}")
endif()
