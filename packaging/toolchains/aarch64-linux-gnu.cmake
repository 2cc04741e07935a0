# Cross-builds a program for 64-bit ARM Linux devices with Debian's cross
# compilers (g++-aarch64-linux-gnu) against libpathrelay-dev:arm64, installed
# (dpkg --add-architecture arm64) or unpacked into a directory of its own:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=/usr/share/pathrelay/toolchains/aarch64-linux-gnu.cmake \
#         -DPATHRELAY_ROOT=<the directory libpathrelay-dev:arm64 was unpacked in> ...
#
# find_package(pathrelay CONFIG) then looks in PATHRELAY_ROOT (/ when not
# given) for the development files, and in the cross compilers' own tree
# for everything else of the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT PATHRELAY_ROOT)
  set(PATHRELAY_ROOT /)
endif()
# The compiler checks that CMake runs read this file again, with the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATHRELAY_ROOT)
set(CMAKE_FIND_ROOT_PATH ${PATHRELAY_ROOT} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
