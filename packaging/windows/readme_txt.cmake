# Makes the README.txt of the Windows packages from README.md, so that the
# two cannot drift: the Windows user's guide first, then the programs'
# description, each the lines between "<!-- README.txt: NAME -->" and the
# next "<!-- README.txt: end -->", with Windows line ends for Notepad.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P readme_txt.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
set(readme "")
foreach(block "the Windows guide" "the programs")
  set(start "<!-- README.txt: ${block} -->\n")
  string(FIND "${text}" "${start}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT} has no line '<!-- README.txt: ${block} -->'")
  endif()
  string(LENGTH "${start}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "<!-- README.txt: end -->\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${INPUT}: '${block}' has no '<!-- README.txt: end -->' after it")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} body)
  if(NOT readme STREQUAL "")
    string(APPEND readme "\n")
  endif()
  string(APPEND readme "${body}")
endforeach()
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "${OUTPUT}" "${readme}")
