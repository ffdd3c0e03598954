# Builds a handheld module file (.prx) from C++ and assembler sources with the
# MIPS cross compiler, the handheld linker script and prx-pack.
#
#   add_handheld_module(<target> OUTPUT <file.prx> SOURCES <files...>
#                       [SMALL_SOURCES <files...>])
#
# SMALL_SOURCES, also among SOURCES, are compiled for size (-Os): code that
# runs between captures, where the module's bytes count and its speed does
# not.
# The import stubs and the export table are added to every module. Defines
# HANDHELD_TOOLCHAIN_FOUND; without the cross compiler no module is built.

find_program(HANDHELD_CXX mipsel-linux-gnu-g++)
find_program(HANDHELD_LD mipsel-linux-gnu-ld)
find_program(HANDHELD_OBJDUMP mipsel-linux-gnu-objdump)
find_program(HANDHELD_READELF mipsel-linux-gnu-readelf)
find_program(HANDHELD_SIZE mipsel-linux-gnu-size)
if(HANDHELD_CXX AND HANDHELD_LD)
  set(HANDHELD_TOOLCHAIN_FOUND ON)
else()
  set(HANDHELD_TOOLCHAIN_FOUND OFF)
  message(STATUS "mipsel-linux-gnu-g++ not found: the handheld module is not built")
endif()

set(HANDHELD_PRX_DIR ${CMAKE_CURRENT_LIST_DIR})
# The handheld's CPU: MIPS II without FPU, the kernel's calling convention
# (EABI: arguments five to eight in t0 to t3), no gp-relative data, no
# trap on division, nothing from a C or C++ runtime.
set(HANDHELD_CXX_FLAGS
  -march=mips2 -mabi=eabi -mno-abicalls -fno-pic -G0 -msoft-float
  -mno-check-zero-division -ffreestanding -fno-exceptions -fno-rtti -nostdlib
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -O2 -Wall -Wextra)

function(add_handheld_module target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;SMALL_SOURCES" ${ARGN})
  set(objects)
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir)
  foreach(src ${ARG_SOURCES}
          ${HANDHELD_PRX_DIR}/kernel_imports.S ${HANDHELD_PRX_DIR}/module_exports.S)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${objdir}/${objname}.o)
    set(optimise)
    if(src IN_LIST ARG_SMALL_SOURCES)
      set(optimise -Os)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${HANDHELD_CXX} ${HANDHELD_CXX_FLAGS} ${optimise} -I${CMAKE_SOURCE_DIR}
              -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for the handheld"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${target}.elf)
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${HANDHELD_LD} --emit-relocs -T ${HANDHELD_PRX_DIR}/handheld.ld ${objects} -o ${elf}
    DEPENDS ${objects} ${HANDHELD_PRX_DIR}/handheld.ld
    COMMENT "Linking ${target}.elf for the handheld"
    VERBATIM)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND prx-pack ${elf} ${ARG_OUTPUT}
    DEPENDS ${elf} prx-pack
    COMMENT "Packing ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${target} PROPERTIES PRX_FILE ${ARG_OUTPUT} ELF_FILE ${elf})
endfunction()
