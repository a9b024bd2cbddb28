# Writes the lumtool(1) man page from the tool's own help texts, so that the
# page says what the built tool says:
#   cmake -DLUMTOOL=path/to/lumtool -DVERSION=1.0.0 -DOUT=lumtool.1 -P lumtool-man.cmake
# The commands are the ones "lumtool help" lists; each one's section is its
# "lumtool help COMMAND" text, kept line for line.
foreach(var LUMTOOL VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "lumtool-man.cmake needs -D${var}=...")
  endif()
endforeach()

function(tool_text out)
  execute_process(COMMAND ${LUMTOOL} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lumtool ${ARGN} exited with ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff lines kept as they are: backslashes and minus signs escaped,
# and a line that would read as a request made plain.
function(roff_verbatim out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

tool_text(usage help)
string(REGEX MATCHALL "lumtool [a-z]+" words "${usage}")
set(commands "")
foreach(w IN LISTS words)
  string(REPLACE "lumtool " "" name "${w}")
  if(NOT name STREQUAL "help")
    list(APPEND commands ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES commands)

# The usage without its "usage:" lead and the indent that lines up under it.
string(REGEX REPLACE "(^|\n)(usage: |       )" "\\1" synopsis "${usage}")
roff_verbatim(synopsis "${synopsis}")
set(page ".TH LUMTOOL 1 \"\" \"lum ${VERSION}\" \"User Commands\"
.SH NAME
lumtool \\- describe, dump, copy and rearrange the pages of raster image files
.SH SYNOPSIS
${synopsis}.SH DESCRIPTION
.B lumtool
works through the lum library: it never decodes pixels. It describes each
page of a file as the library reports it, hands out a page's stored data
exactly as it lies in the file, carries pages into other files unchanged,
and deletes, moves and reorders the pages of TIFF files.
Every command takes
.BR \\-\\-help ;
.B lumtool help
.I COMMAND
prints the same text.
.SH COMMANDS
")
foreach(name IN LISTS commands)
  tool_text(text help ${name})
  roff_verbatim(body "${text}")
  string(APPEND page ".SS ${name}\n${body}")
endforeach()
roff_verbatim(error_line "lumtool: FILE: [page N: |pages A-B: ]MESSAGE[ (error CODE)]\n")
string(APPEND page ".SH EXIT STATUS
.TP
.B 0
the command did all it was asked.
.TP
.B 1
a file or a page failed. Each failure is one line on standard error:
${error_line}.TP
.B 2
a usage error: the usage, or what is wrong with the arguments, on
standard error.
")
file(WRITE ${OUT} "${page}")
