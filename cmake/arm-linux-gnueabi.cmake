# Cross build for the device: 32-bit little-endian ARM Linux (Debian armel,
# ARMv5TE), against the sysroot that `scripts/setup --arm` prepares.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
#
# The sysroot is taken from DAVOK_ARM_SYSROOT (cache variable or environment),
# else ${DAVOK_CACHE:-$HOME/.cache/davok}/armel-sysroot.  Test executables run
# under qemu-arm, so CTest runs the suite unchanged.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT DAVOK_ARM_SYSROOT)
  if(DEFINED ENV{DAVOK_ARM_SYSROOT})
    set(DAVOK_ARM_SYSROOT "$ENV{DAVOK_ARM_SYSROOT}")
  elseif(DEFINED ENV{DAVOK_CACHE})
    set(DAVOK_ARM_SYSROOT "$ENV{DAVOK_CACHE}/armel-sysroot")
  else()
    set(DAVOK_ARM_SYSROOT "$ENV{HOME}/.cache/davok/armel-sysroot")
  endif()
endif()
if(NOT EXISTS "${DAVOK_ARM_SYSROOT}/.davok-sysroot")
  message(FATAL_ERROR "No ARM sysroot in ${DAVOK_ARM_SYSROOT}: run scripts/setup --arm first")
endif()
set(DAVOK_ARM_SYSROOT "${DAVOK_ARM_SYSROOT}" CACHE PATH "The armel sysroot made by scripts/setup --arm")
# try_compile projects read this file again; hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DAVOK_ARM_SYSROOT)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_SYSROOT "${DAVOK_ARM_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_FIND_ROOT_PATH "${DAVOK_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files only, and prefixes their paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${DAVOK_ARM_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${DAVOK_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${DAVOK_ARM_SYSROOT}/usr/lib/pkgconfig:${DAVOK_ARM_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# qemu's default core accepts any ARM instruction; an ARMv5TE core (like the
# libraries' baseline) makes a stray newer instruction fail here, not on the
# device.
find_program(DAVOK_QEMU_ARM qemu-arm REQUIRED)
set(DAVOK_QEMU_CPU arm926 CACHE STRING "The core qemu-arm emulates for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/qemu-arm-run;${DAVOK_QEMU_ARM};${DAVOK_QEMU_CPU};${DAVOK_ARM_SYSROOT}")
# Tests start other ARM programs (the host, the emulator) through this prefix.
set(DAVOK_TEST_LAUNCHER "${DAVOK_QEMU_ARM} -cpu ${DAVOK_QEMU_CPU} -L ${DAVOK_ARM_SYSROOT}")
