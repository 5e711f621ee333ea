# cmake -DGROFF=groff -DPAGE=zant.1 -DTEXT=ZANT.TXT -P dos_text.cmake
#
# The manual page as a DOS user reads it: rendered by groff as plain ASCII in 78 columns, one
# continuous page, without hyphenation, bold or underlining; each line ending in carriage
# return and line feed. Fails on a warning of groff's, a character outside printable ASCII,
# or a line wider than 80 columns, so that the text never differs from the page unnoticed.

execute_process(COMMAND ${GROFF} -man -Tascii -rLL=78n -rcR=1 -rHY=0 -ww -P-cbou ${PAGE}
  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE}: ${warnings}")
endif()
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "the rendering of ${PAGE} holds characters other than printable ASCII")
endif()
string(REPEAT "[^\n]" 81 wider)
if(text MATCHES "${wider}")
  message(FATAL_ERROR "the rendering of ${PAGE} has a line wider than 80 columns: ${CMAKE_MATCH_0}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
