# cmake -DMCOPY=mcopy -DFREEDOS=FREEDOS.IMG -DDISKETTE=ZANTBOOT.IMG "-DFILES=a;b" -P boot_diskette.cmake
#
# A copy of the FreeDOS boot diskette, writable whatever the original's permissions, with the
# files and folders put into its root folder (an existing one of the same name replaced); it
# takes the name DISKETTE only when complete.

get_filename_component(folder ${DISKETTE} DIRECTORY)
get_filename_component(name ${FREEDOS} NAME)
set(work ${folder}/ZANTBOOT.new)
file(REMOVE_RECURSE ${work})
file(COPY ${FREEDOS} DESTINATION ${work}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
                        ${MCOPY} -s -o -i ${work}/${name} ${FILES} ::
  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed)
  message(FATAL_ERROR "mcopy could not put the files onto the boot diskette: ${output}")
endif()
file(RENAME ${work}/${name} ${DISKETTE})
file(REMOVE_RECURSE ${work})
