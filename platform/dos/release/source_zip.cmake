# cmake -DGIT=git -DSOURCE=tree -DZIP=SOURCES.ZIP -DMTIME=date -P source_zip.cmake
#
# The sources of the FreeDOS package: every file of the tree that git tracks, as it stands in
# the tree, and nothing else (no build folder, nothing untracked), zipped with their paths from
# the top. Made again only when the files listed changed or one of them is newer than ZIP, so
# that what is made from it is remade only when its sources change.

execute_process(COMMAND ${GIT} -c core.quotePath=off ls-files
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed OUTPUT_VARIABLE listed ERROR_VARIABLE words)
if(failed)
  message(FATAL_ERROR "git could not list the files of ${SOURCE}: ${words}")
endif()
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")
# A tracked file deleted from the tree is not part of it any more.
set(files)
foreach(file IN LISTS listed)
  if(EXISTS ${SOURCE}/${file} AND NOT IS_DIRECTORY ${SOURCE}/${file})
    list(APPEND files ${file})
  endif()
endforeach()
list(JOIN files "\n" list)

set(stale TRUE)
if(EXISTS ${ZIP} AND EXISTS ${ZIP}.list)
  file(READ ${ZIP}.list before)
  if(before STREQUAL "${list}\n")
    set(stale FALSE)
    foreach(file IN LISTS files)
      if(${SOURCE}/${file} IS_NEWER_THAN ${ZIP})
        set(stale TRUE)
        break()
      endif()
    endforeach()
  endif()
endif()
if(NOT stale)
  return()
endif()

file(WRITE ${ZIP}.list "${list}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP}.new --format=zip --mtime=${MTIME}
                        --files-from=${ZIP}.list
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed OUTPUT_VARIABLE words ERROR_VARIABLE words)
if(failed)
  message(FATAL_ERROR "the sources could not be zipped: ${words}")
endif()
file(RENAME ${ZIP}.new ${ZIP})
