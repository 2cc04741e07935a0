# Cross-builds a program for 32-bit ARM hard-float Linux devices with Debian's cross
# compilers (g++-arm-linux-gnueabihf) against libpathrelay-dev:armhf, installed
# (dpkg --add-architecture armhf) or unpacked into a directory of its own:
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=/usr/share/pathrelay/toolchains/arm-linux-gnueabihf.cmake \
#         -DPATHRELAY_ROOT=<the directory libpathrelay-dev:armhf was unpacked in> ...
#
# find_package(pathrelay CONFIG) then looks in PATHRELAY_ROOT (/ when not
# given) for the development files, and in the cross compilers' own tree
# for everything else of the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

if(NOT PATHRELAY_ROOT)
  set(PATHRELAY_ROOT /)
endif()
# The compiler checks that CMake runs read this file again, with the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATHRELAY_ROOT)
set(CMAKE_FIND_ROOT_PATH ${PATHRELAY_ROOT} /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
