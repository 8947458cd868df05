# The README as the Debian package installs it: what is for a build from the source (the quick
# start, the guides of the source tree, the way to build the packages) is left out, with README.Debian named in its place; the
# picture goes, and so do the links, which point into the source tree or to its own sections:
# their labels stay, as text. Run with -DINPUT=... -DOUTPUT=...
file(READ ${INPUT} text)
string(REGEX REPLACE "!\\[[^]]*\\]\\([^)]*\\)\n\n" "" text "${text}")
# A section runs from its "## " heading to the next.
foreach(section "Quick start" "Guides" "Installing")
  string(FIND "${text}" "\n## ${section}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the README has no section \"${section}\"")
  endif()
  math(EXPR after "${start} + 1")
  string(SUBSTRING "${text}" ${after} -1 rest)
  string(FIND "${rest}" "\n## " next)
  string(SUBSTRING "${text}" 0 ${start} head)
  if(next EQUAL -1)
    set(rest "")
  else()
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  set(text "${head}${rest}")
endforeach()
string(FIND "${text}" "\n## " first)
string(SUBSTRING "${text}" 0 ${first} head)
string(SUBSTRING "${text}" ${first} -1 rest)
set(text "${head}\nThis is the README of ridgescan's source. README.Debian, beside it, says where this\n\
package keeps its files and how to begin; the manual page (man ridgescan) is the whole\n\
reference. The guides this README names are in the source, in its docs/ folder.\n${rest}")
string(REGEX MATCHALL "\\[[^]]*\\]\\([^):]*\\)" links "${text}")
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\1" label "${link}")
  string(REPLACE "${link}" "${label}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
