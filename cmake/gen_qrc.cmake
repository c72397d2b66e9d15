# Lists every file of the built front end under the resource prefix /ui.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(body "<RCC>\n  <qresource prefix=\"/ui\">\n")
foreach(f ${files})
  string(APPEND body "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND body "  </qresource>\n</RCC>\n")
file(WRITE ${QRC} "${body}")
