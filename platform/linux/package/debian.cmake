# The installed files beside the program, and the Debian package that `cpack -G DEB` makes of
# them in the build folder, made so that lintian finds nothing to report: the program built
# with Debian's hardening flags and stripped, the manual page and the changelog compressed,
# the copyright file made from LICENSE, a description of its own, and lintian told why the
# DOS program's manual lies outside /usr/share/doc.
#
# Included by the top level once the program's targets are defined and before CPack.

set(zant_package_source ${CMAKE_CURRENT_LIST_DIR})
set(zant_package_build ${PROJECT_BINARY_DIR}/package)

set(CPACK_PACKAGE_DESCRIPTION_FILE ${zant_package_source}/description.txt)
set(CPACK_STRIP_FILES ON)

# Debian's hardening flags for the program's own code, where dpkg-buildflags gives them: all
# but its optimisation, debugging and path flags, which stay the build's.
find_program(ZANT_DPKG_BUILDFLAGS dpkg-buildflags)
if(ZANT_DPKG_BUILDFLAGS AND NOT ZANT_SANITIZE AND NOT ZANT_FUZZ)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${ZANT_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=|^-fdebug-prefix-map=")
    set(zant_hardening_${kind} ${flags})
  endforeach()
  foreach(target zant zant_cli zant_transfer zant_disk zant_platform)
    target_compile_options(${target} PRIVATE ${zant_hardening_CPPFLAGS} ${zant_hardening_CXXFLAGS})
  endforeach()
  target_link_options(zant PRIVATE ${zant_hardening_LDFLAGS})
endif()

# The copyright file in Debian's machine-readable format: the holder and the terms from LICENSE.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE zant_licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" zant_copyright "${zant_licence}")
set(zant_copyright "${CMAKE_MATCH_1}")
string(FIND "${zant_licence}" "Permission" zant_terms_start)
string(SUBSTRING "${zant_licence}" ${zant_terms_start} -1 zant_terms)
string(STRIP "${zant_terms}" zant_terms)
string(REPLACE "\n\n" "\n.\n" zant_terms "${zant_terms}")
string(REPLACE "\n" "\n " zant_terms " ${zant_terms}")
configure_file(${zant_package_source}/copyright.in ${zant_package_build}/copyright @ONLY)

# The changelog's entry is dated as the manual page is, in the form Debian's changelog takes:
# "Tue, 22 Dec 2026 00:00:00 +0000".
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/zant.1 zant_title REGEX "^\\.TH ")
string(REGEX MATCH "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])" zant_date "${zant_title}")
set(zant_year ${CMAKE_MATCH_1})
math(EXPR zant_month "${CMAKE_MATCH_2}")
math(EXPR zant_day "${CMAKE_MATCH_3}")
# The day of the week (0 is Sunday) by Sakamoto's method.
math(EXPR zant_month_index "${zant_month} - 1")
set(zant_y ${zant_year})
if(zant_month LESS 3)
  math(EXPR zant_y "${zant_y} - 1")
endif()
set(zant_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET zant_offsets ${zant_month_index} zant_offset)
math(EXPR zant_weekday
  "(${zant_y} + ${zant_y} / 4 - ${zant_y} / 100 + ${zant_y} / 400 + ${zant_offset} + ${zant_day}) % 7")
set(zant_weekdays Sun Mon Tue Wed Thu Fri Sat)
set(zant_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET zant_weekdays ${zant_weekday} zant_weekday)
list(GET zant_months ${zant_month_index} zant_month_name)
set(zant_changelog_date "${zant_weekday}, ${zant_day} ${zant_month_name} ${zant_year} 00:00:00 +0000")
configure_file(${zant_package_source}/changelog.in ${zant_package_build}/changelog @ONLY)

# The manual page and the changelog are installed compressed, as Debian keeps them, without a
# name or time in the header so the same input gives the same bytes.
find_program(ZANT_GZIP gzip)
if(ZANT_GZIP)
  set(zant_manual ${zant_package_build}/zant.1.gz)
  set(zant_changelog ${zant_package_build}/changelog.gz)
  add_custom_command(OUTPUT ${zant_manual}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/zant.1 ${zant_package_build}/zant.1
    COMMAND ${ZANT_GZIP} -9nf ${zant_package_build}/zant.1
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/zant.1
    COMMENT "Compressing the manual page" VERBATIM)
  add_custom_command(OUTPUT ${zant_changelog}
    COMMAND ${ZANT_GZIP} -9nkf ${zant_package_build}/changelog
    DEPENDS ${zant_package_build}/changelog
    COMMENT "Compressing the changelog" VERBATIM)
  add_custom_target(zant_installed_documents DEPENDS ${zant_manual} ${zant_changelog})
  # Whatever builds the program builds them, so any build of it can be installed.
  add_dependencies(zant zant_installed_documents)
else()
  message(STATUS "gzip was not found: the manual page and the changelog are installed uncompressed")
  set(zant_manual ${PROJECT_SOURCE_DIR}/doc/zant.1)
  set(zant_changelog ${zant_package_build}/changelog)
endif()
install(FILES ${zant_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zant_changelog} ${zant_package_build}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Stripped as Debian strips a program: the compiler's notes go with the symbols.
install(CODE "set(zant_objcopy [==[${CMAKE_OBJCOPY}]==])
  set(zant_program [==[${CMAKE_INSTALL_BINDIR}/zant]==])")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND zant_objcopy)
    execute_process(COMMAND ${zant_objcopy} --remove-section=.comment --remove-section=.note
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${zant_program}")
  endif()
]])
if(ZANT_DOS_TXT)
  install(FILES ${zant_package_source}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME zant)
endif()
