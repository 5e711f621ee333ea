# The DOS release, built beside ZANT.COM: ZANT.TXT, the manual page as DOS text; the FreeDOS
# package ZANT.ZIP, with the program's sources; and, given a FreeDOS boot diskette
# (ZANT_FREEDOS_DISKETTE), the boot diskette ZANTBOOT.IMG with ZANT.COM and its manual on it.
#
# Sets ZANT_DOS_TXT, ZANT_DOS_PACKAGE and ZANT_BOOT_DISKETTE to the paths of what it builds, or
# leaves them empty with ZANT_DOS_TXT_MISSING, ZANT_DOS_PACKAGE_MISSING and
# ZANT_BOOT_DISKETTE_MISSING the reasons.

set(ZANT_DOS_TXT "")
set(ZANT_DOS_PACKAGE "")
set(ZANT_BOOT_DISKETTE "")
set(ZANT_DOS_TXT_MISSING "")
set(ZANT_DOS_PACKAGE_MISSING "")
set(ZANT_BOOT_DISKETTE_MISSING "")
set(zant_release_source ${CMAKE_CURRENT_LIST_DIR})
set(zant_release_build ${PROJECT_BINARY_DIR}/dos/release)

find_program(ZANT_GROFF groff)
if(NOT ZANT_GROFF)
  set(ZANT_DOS_TXT_MISSING "groff was not found")
  set(ZANT_DOS_PACKAGE_MISSING "ZANT.TXT is not built")
  set(ZANT_BOOT_DISKETTE_MISSING "ZANT.TXT is not built")
  message(STATUS "The DOS release (ZANT.TXT, its package, ZANTBOOT.IMG) is not built: ${ZANT_DOS_TXT_MISSING}")
  return()
endif()

# The release's date is the manual page's.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/zant.1 zant_title REGEX "^\\.TH ")
string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" ZANT_RELEASE_DATE "${zant_title}")

set(ZANT_DOS_TXT ${PROJECT_BINARY_DIR}/ZANT.TXT)
add_custom_command(OUTPUT ${ZANT_DOS_TXT}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${ZANT_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/doc/zant.1
          -DTEXT=${ZANT_DOS_TXT} -P ${zant_release_source}/dos_text.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/zant.1 ${zant_release_source}/dos_text.cmake
  COMMENT "Making ZANT.TXT from the manual page" VERBATIM)

# The package as FreeDOS lays one out: its description, the program, its documentation, and its
# sources as a zip of their own in SOURCE\ZANT\ (their names are not all DOS names). Which files
# are the sources git knows: without git, or outside a git checkout, the package is not built.
configure_file(${zant_release_source}/ZANT.LSM.in ${zant_release_build}/ZANT.LSM @ONLY
  NEWLINE_STYLE DOS)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --error-unmatch CMakeLists.txt
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE zant_untracked
    OUTPUT_QUIET ERROR_QUIET)
  if(zant_untracked)
    set(ZANT_DOS_PACKAGE_MISSING "git lists no sources here: the tree is no git checkout, or git refuses it")
  endif()
else()
  set(ZANT_DOS_PACKAGE_MISSING "git was not found, which lists the sources")
endif()
if(ZANT_DOS_PACKAGE_MISSING)
  message(STATUS "ZANT.ZIP, the FreeDOS package, is not built: ${ZANT_DOS_PACKAGE_MISSING}")
else()
  set(zant_package_tree ${zant_release_build}/package)
  set(zant_sources_zip ${zant_release_build}/SOURCES.ZIP)
  set(zant_package_files APPINFO/ZANT.LSM BIN/ZANT.COM DOC/ZANT/ZANT.TXT SOURCE/ZANT/SOURCES.ZIP)
  # Looked at on every build; the zip is made again only when the sources changed.
  add_custom_target(zant_dos_sources
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE=${PROJECT_SOURCE_DIR}
            -DZIP=${zant_sources_zip} -DMTIME=${ZANT_RELEASE_DATE}
            -P ${zant_release_source}/source_zip.cmake
    BYPRODUCTS ${zant_sources_zip} VERBATIM)
  set(ZANT_DOS_PACKAGE ${PROJECT_BINARY_DIR}/ZANT.ZIP)
  add_custom_command(OUTPUT ${ZANT_DOS_PACKAGE}
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${zant_package_tree}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zant_package_tree}/APPINFO
            ${zant_package_tree}/BIN ${zant_package_tree}/DOC/ZANT ${zant_package_tree}/SOURCE/ZANT
    COMMAND ${CMAKE_COMMAND} -E copy ${zant_release_build}/ZANT.LSM ${zant_package_tree}/APPINFO/
    COMMAND ${CMAKE_COMMAND} -E copy ${ZANT_DOS_COM} ${zant_package_tree}/BIN/
    COMMAND ${CMAKE_COMMAND} -E copy ${ZANT_DOS_TXT} ${zant_package_tree}/DOC/ZANT/
    COMMAND ${CMAKE_COMMAND} -E copy ${zant_sources_zip} ${zant_package_tree}/SOURCE/ZANT/
    COMMAND ${CMAKE_COMMAND} -E chdir ${zant_package_tree}
            ${CMAKE_COMMAND} -E tar cf ${ZANT_DOS_PACKAGE} --format=zip
            --mtime=${ZANT_RELEASE_DATE} ${zant_package_files}
    DEPENDS ${zant_release_build}/ZANT.LSM ${ZANT_DOS_COM} ${ZANT_DOS_TXT} ${zant_sources_zip}
    COMMENT "Packing ZANT.ZIP" VERBATIM)
endif()

# ZANT.COM is zant_com's to make: made again here beside it, the two links would race. The
# sources' zip is zant_dos_sources's.
macro(zant_release_needs target)
  add_dependencies(${target} zant_com)
  if(TARGET zant_dos_sources)
    add_dependencies(${target} zant_dos_sources)
  endif()
endmacro()

# The boot diskette: the FreeDOS one with the program, its manual whole and as pages of a screen
# each in A:\MANUAL (the diskette has no MORE), a note on FreeDOS's licence and sources, and an
# AUTOEXEC.BAT of ours.
find_program(ZANT_MCOPY mcopy)
if(NOT EXISTS "${ZANT_FREEDOS_DISKETTE}")
  set(ZANT_BOOT_DISKETTE_MISSING "no FreeDOS boot diskette at \"${ZANT_FREEDOS_DISKETTE}\" (ZANT_FREEDOS_DISKETTE)")
elseif(NOT ZANT_MCOPY)
  set(ZANT_BOOT_DISKETTE_MISSING "mcopy (mtools) was not found")
endif()
if(ZANT_BOOT_DISKETTE_MISSING)
  message(STATUS "ZANTBOOT.IMG is not built: ${ZANT_BOOT_DISKETTE_MISSING}")
  add_custom_target(zant_dos_release ALL DEPENDS ${ZANT_DOS_TXT} ${ZANT_DOS_PACKAGE})
  zant_release_needs(zant_dos_release)
  return()
endif()
set(ZANT_MANUAL_FOLDER MANUAL)
foreach(file AUTOEXEC.BAT FREEDOS.TXT)
  configure_file(${zant_release_source}/${file}.in ${zant_release_build}/${file} @ONLY
    NEWLINE_STYLE DOS)
endforeach()
set(zant_manual_pages ${zant_release_build}/${ZANT_MANUAL_FOLDER})
set(zant_boot_files ${ZANT_DOS_COM} ${ZANT_DOS_TXT} ${zant_release_build}/AUTOEXEC.BAT
  ${zant_release_build}/FREEDOS.TXT)
set(ZANT_BOOT_DISKETTE ${PROJECT_BINARY_DIR}/ZANTBOOT.IMG)
add_custom_command(OUTPUT ${ZANT_BOOT_DISKETTE}
  COMMAND ${CMAKE_COMMAND} -DTEXT=${ZANT_DOS_TXT} -DFOLDER=${zant_manual_pages}
          -P ${zant_release_source}/manual_pages.cmake
  COMMAND ${CMAKE_COMMAND} -DMCOPY=${ZANT_MCOPY} -DFREEDOS=${ZANT_FREEDOS_DISKETTE}
          -DDISKETTE=${ZANT_BOOT_DISKETTE} "-DFILES=${zant_boot_files};${zant_manual_pages}"
          -P ${zant_release_source}/boot_diskette.cmake
  DEPENDS ${ZANT_FREEDOS_DISKETTE} ${zant_boot_files} ${zant_release_source}/manual_pages.cmake
          ${zant_release_source}/boot_diskette.cmake
  COMMENT "Making ZANTBOOT.IMG from the FreeDOS boot diskette" VERBATIM)
add_custom_target(zant_dos_release ALL
  DEPENDS ${ZANT_DOS_TXT} ${ZANT_DOS_PACKAGE} ${ZANT_BOOT_DISKETTE})
zant_release_needs(zant_dos_release)
