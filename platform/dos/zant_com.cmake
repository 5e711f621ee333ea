# ZANT.COM, the DOS program: the shared layers and platform/dos, compiled by the host compiler
# for 16-bit x86 with flags of their own (none of the global ones, no sanitizers), linked at
# 100h into an ELF file and cut to a flat binary; and beside it the DOS release.
#
# Sets ZANT_DOS_COM to the path of ZANT.COM and defines the target zant_com; where it is not
# built, leaves ZANT_DOS_COM empty and ZANT_DOS_MISSING the reason. The release's paths and
# reasons are release/release.cmake's, or empty with ZANT.COM's reason.

option(ZANT_DOS "Build ZANT.COM, the DOS program, and its release where the compiler can" ON)
set(ZANT_DOS_WARNING_FLAGS "-Wall -Wextra" CACHE STRING
  "Warning flags of ZANT.COM's 16-bit compilation, which the global flags do not reach")

set(ZANT_DOS_COM "")
set(ZANT_DOS_TXT "")
set(ZANT_DOS_PACKAGE "")
set(ZANT_BOOT_DISKETTE "")
macro(zant_dos_not_built reason)
  set(ZANT_DOS_MISSING "${reason}")
  set(ZANT_DOS_TXT_MISSING "ZANT.COM is not built: ${reason}")
  set(ZANT_DOS_PACKAGE_MISSING "${ZANT_DOS_TXT_MISSING}")
  set(ZANT_BOOT_DISKETTE_MISSING "${ZANT_DOS_TXT_MISSING}")
endmacro()
if(NOT ZANT_DOS)
  zant_dos_not_built("this build leaves it out (ZANT_DOS=OFF)")
  return()
endif()
set(zant_dos_source ${PROJECT_SOURCE_DIR}/platform/dos)
set(zant_dos_build ${PROJECT_BINARY_DIR}/dos)

# No stack protector and no CET marks (endbr32 is no 386 instruction); loops are not turned
# into calls of memset and memcpy, which would make the runtime's own loops call themselves.
# Warnings are ZANT_DOS_WARNING_FLAGS, since the global flags do not reach these objects.
separate_arguments(zant_dos_warnings UNIX_COMMAND "${ZANT_DOS_WARNING_FLAGS}")
set(zant_dos_cxx_flags
  -m16 -march=i386 -Os -std=c++17 -ffreestanding -nostdinc -isystem ${zant_dos_source}/include
  ${ZANT_PROGRAM_FLAGS} -fno-pic -fno-stack-protector
  -fcf-protection=none -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections
  ${zant_dos_warnings})
set(zant_dos_link_flags -m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none
  -Wl,-T,${zant_dos_source}/zant.ld)

# Configuring tries the whole chain on a two-line program: compile, link, cut.
function(zant_dos_check result)
  set(dir ${zant_dos_build}/check)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/check.cpp
    "extern \"C\" void _start() { asm volatile(\"int $0x21\" : : \"a\"(0x4C00)); }\n")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(${result} "the DOS program is made with GNU g++, and the C++ compiler is ${CMAKE_CXX_COMPILER_ID}" PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    set(${result} "objcopy was not found" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${zant_dos_cxx_flags} -c check.cpp -o check.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} "the C++ compiler ${CMAKE_CXX_COMPILER} cannot make 16-bit x86 code (-m16)" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${zant_dos_link_flags} check.o -o check.elf
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_OBJCOPY} -O binary check.elf check.com
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(failed)
    set(${result} "the C++ compiler ${CMAKE_CXX_COMPILER} cannot link a 16-bit x86 program" PARENT_SCOPE)
    return()
  endif()
  set(${result} "" PARENT_SCOPE)
endfunction()

zant_dos_check(zant_dos_reason)
if(zant_dos_reason)
  message(STATUS "ZANT.COM, the DOS program, is not built: ${zant_dos_reason}")
  zant_dos_not_built("${zant_dos_reason}")
  return()
endif()
set(ZANT_DOS_MISSING "")
message(STATUS "ZANT.COM, the DOS program, is built by ${CMAKE_CXX_COMPILER}")

set(zant_dos_sources
  ${ZANT_MAIN_SOURCES} ${ZANT_CLI_SOURCES} ${ZANT_TRANSFER_SOURCES} ${ZANT_DISK_SOURCES}
  platform/dos/start.cpp platform/dos/runtime.cpp platform/dos/dos.cpp
  platform/dos/console.cpp platform/dos/files.cpp platform/dos/short_names.cpp
  platform/dos/interrupt13.cpp platform/dos/memory.cpp platform/dos/far_memory.cpp
  platform/dos/drive_letters.cpp platform/dos/system_files.cpp)
set(zant_dos_includes ${ZANT_SHARED_INCLUDES} platform/dos)
list(TRANSFORM zant_dos_includes PREPEND -I${PROJECT_SOURCE_DIR}/)

# Each object depends on the headers it includes, as the compiler lists them in a depfile;
# where the generator cannot read one (Makefiles before CMake 3.20), on every header there is.
if(CMAKE_GENERATOR MATCHES "Ninja" OR CMAKE_VERSION VERSION_GREATER_EQUAL 3.20)
  set(zant_dos_depfiles ON)
else()
  set(zant_dos_depfiles OFF)
  file(GLOB zant_dos_headers CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/common/*.h ${PROJECT_SOURCE_DIR}/platform/*.h
    ${PROJECT_SOURCE_DIR}/cli/*.h ${PROJECT_SOURCE_DIR}/transfer/*.h ${PROJECT_SOURCE_DIR}/disk/*.h
    ${zant_dos_source}/*.h ${zant_dos_source}/include/*)
endif()

set(zant_dos_objects)
foreach(source ${zant_dos_sources})
  string(REPLACE "/" "_" object ${source})
  set(object ${zant_dos_build}/${object}.o)
  if(zant_dos_depfiles)
    set(dependencies -MD -MF ${object}.d)
    set(headers DEPFILE ${object}.d)
  else()
    set(dependencies)
    set(headers ${zant_dos_headers})
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${zant_dos_cxx_flags} ${zant_dos_includes} ${dependencies}
            -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_LIST_FILE}
    ${headers}
    COMMENT "Compiling ${source} for DOS" VERBATIM)
  list(APPEND zant_dos_objects ${object})
endforeach()

set(zant_dos_crt0 ${zant_dos_build}/platform_dos_crt0.o)
add_custom_command(OUTPUT ${zant_dos_crt0}
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -march=i386 -c ${zant_dos_source}/crt0.S -o ${zant_dos_crt0}
  DEPENDS ${zant_dos_source}/crt0.S
  COMMENT "Assembling platform/dos/crt0.S for DOS" VERBATIM)

set(ZANT_DOS_COM ${PROJECT_BINARY_DIR}/ZANT.COM)
add_custom_command(OUTPUT ${ZANT_DOS_COM}
  COMMAND ${CMAKE_CXX_COMPILER} ${zant_dos_link_flags} -Wl,-Map,${zant_dos_build}/ZANT.map
          ${zant_dos_crt0} ${zant_dos_objects} -o ${zant_dos_build}/ZANT.elf
  COMMAND ${CMAKE_OBJCOPY} -O binary ${zant_dos_build}/ZANT.elf ${ZANT_DOS_COM}
  DEPENDS ${zant_dos_crt0} ${zant_dos_objects} ${zant_dos_source}/zant.ld
  COMMENT "Linking ZANT.COM" VERBATIM)
add_custom_target(zant_com ALL DEPENDS ${ZANT_DOS_COM})

# The DOS release beside ZANT.COM: ZANT.TXT, ZANT.ZIP and ZANTBOOT.IMG. The .deb carries the
# DOS program and its manual too, so a Linux user can put them on a diskette.
include(${CMAKE_CURRENT_LIST_DIR}/release/release.cmake)
install(FILES ${ZANT_DOS_COM} ${ZANT_DOS_TXT} DESTINATION ${CMAKE_INSTALL_DATADIR}/zant)
