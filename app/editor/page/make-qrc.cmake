# Writes a Qt resource file listing every file of the built page under the prefix /editor.
# -DDIST=<built page folder> -DQRC=<resource file to write>
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(text "<RCC>\n  <qresource prefix=\"/editor\">\n")
foreach(f IN LISTS files)
    string(APPEND text "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND text "  </qresource>\n</RCC>\n")
file(WRITE "${QRC}" "${text}")
