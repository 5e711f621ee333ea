# cmake -DVALUES=values.txt -DHEADER=zant_test_values.h -P test_values.cmake
#
# The paths and reasons the tests are given, as C string literals: VALUES holds one NAME=value
# a line (written by the build with the targets' paths in it), HEADER gets one #define each.
# Every character a path or a reason may hold is escaped, so none can end the string early.
# The header is rewritten only when it changes, so the tests are compiled again only then.

file(READ "${VALUES}" values)
set(text "// Made by the build: the paths and reasons the tests are given.\n")
while(NOT values STREQUAL "")
  string(FIND "${values}" "\n" end)
  string(SUBSTRING "${values}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${values}" ${next} -1 values)
  string(FIND "${line}" "=" equals)
  string(SUBSTRING "${line}" 0 ${equals} name)
  math(EXPR equals "${equals} + 1")
  string(SUBSTRING "${line}" ${equals} -1 value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "?" "\\?" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(APPEND text "#define ${name} \"${value}\"\n")
endwhile()
file(WRITE "${HEADER}.new" "${text}")
configure_file("${HEADER}.new" "${HEADER}" COPYONLY)
file(REMOVE "${HEADER}.new")
