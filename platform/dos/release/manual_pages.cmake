# cmake -DTEXT=ZANT.TXT -DFOLDER=path/MANUAL -P manual_pages.cmake
#
# The manual as screens for a DOS without MORE: FOLDER is made anew holding 01.TXT, 02.TXT
# and on, each of the manual's next 22 lines and a last line that says how to type the next
# page from the boot diskette's folder of that name (TYPE A:\MANUAL\02.TXT): 23 lines in all,
# so that TYPE shows a whole page on a screen of 25 lines between the command line and the
# prompt.

set(lines_per_page 22)
get_filename_component(dos_folder ${FOLDER} NAME)
set(dos_folder "A:\\${dos_folder}")
file(READ ${TEXT} text)
# Its lines end in CR LF; cut at the LF and written with CR LF again.
string(REPLACE "\r" "" text "${text}")
string(REGEX MATCHALL "\n" line_ends "${text}")
list(LENGTH line_ends count)
math(EXPR pages "(${count} + ${lines_per_page} - 1) / ${lines_per_page}")
if(pages GREATER 99)
  message(FATAL_ERROR "the manual of ${count} lines needs more than 99 pages")
endif()

function(page_name page out)
  if(page LESS 10)
    set(${out} "0${page}.TXT" PARENT_SCOPE)
  else()
    set(${out} "${page}.TXT" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
set(rest "${text}")
foreach(page RANGE 1 ${pages})
  set(body "")
  foreach(line RANGE 1 ${lines_per_page})
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
      break()
    endif()
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" 0 ${end} shown)
    string(APPEND body "${shown}")
    string(SUBSTRING "${rest}" ${end} -1 rest)
  endforeach()
  math(EXPR next "${page} + 1")
  page_name(${next} next_name)
  if(page EQUAL pages)
    set(footer "-- Page ${page} of ${pages}, the last. The whole manual is also A:\\ZANT.TXT.")
  else()
    set(footer "-- Page ${page} of ${pages}. Next: TYPE ${dos_folder}\\${next_name}")
  endif()
  page_name(${page} name)
  string(REPLACE "\n" "\r\n" body "${body}${footer}\n")
  file(WRITE ${FOLDER}/${name} "${body}")
endforeach()
