# The README as the Debian package installs it: the picture and the links to files of the source
# tree, which the package does not hold, become plain text, and so do the links to its own
# sections, which a text viewer cannot follow: "Label" in quotes. Run with -DINPUT=... -DOUTPUT=...
file(READ ${INPUT} text)
string(REGEX REPLACE "!\\[[^]]*\\]\\([^)]*\\)\n\n" "" text "${text}")
string(REGEX MATCHALL "\\[[^]]*\\]\\([^):]*\\)" links "${text}")
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\1" label "${link}")
  string(REGEX REPLACE "^\\[([^]]*)\\]\\(([^)]*)\\)$" "\\2" target "${link}")
  if(target MATCHES "^#")
    set(plain "\"${label}\"")
  elseif(label STREQUAL target)
    set(plain "${target} (in the source tree)")
  else()
    set(plain "${label} (${target} in the source tree)")
  endif()
  string(REPLACE "${link}" "${plain}" text "${text}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
