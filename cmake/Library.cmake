# pathrelay_library(<name> [SHIPPED [PUBLIC_HEADERS DESCRIPTION <text>]] [INTERFACE]
#                   [SOURCES <file>...]
#                   [INCLUDE_DIRECTORIES <dir>...]
#                   [LINK_LIBRARIES <PUBLIC|PRIVATE|INTERFACE> <library>...]
#                   [LINK_OPTIONS <option>...])
#
# One of the project's libraries: target pathrelay_<name>, which everything
# else names by its alias pathrelay::<name>, so all that is said of a
# library is said here.
#
# SHIPPED: the archive libpathrelay-<name>.a is installed with the
# development files and exported. None of these throws, so a program built
# on them needs no C++ runtime. PUBLIC_HEADERS: the library's interface is
# the include/ directory beside its sources, installed with the archive and
# valid C++17, and a pkg-config module with DESCRIPTION tells how to link
# it. The other libraries are the project's own, for its programs and tests.
#
# INTERFACE: nothing to build, only what its users include and link.
# INCLUDE_DIRECTORIES: for the library and its users. LINK_LIBRARIES: as
# target_link_libraries takes them. LINK_OPTIONS: for the programs that
# link the library.
function(pathrelay_library name)
  cmake_parse_arguments(ARG "SHIPPED;PUBLIC_HEADERS;INTERFACE" "DESCRIPTION"
    "SOURCES;INCLUDE_DIRECTORIES;LINK_LIBRARIES;LINK_OPTIONS" ${ARGN})
  if(ARG_PUBLIC_HEADERS AND (NOT ARG_SHIPPED OR NOT ARG_DESCRIPTION))
    message(FATAL_ERROR "pathrelay_library(${name}): PUBLIC_HEADERS is for SHIPPED libraries, "
                        "with the DESCRIPTION of their pkg-config module")
  endif()
  set(target pathrelay_${name})
  if(ARG_INTERFACE)
    add_library(${target} INTERFACE)
    set(usage INTERFACE)
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
    set(usage PUBLIC)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME pathrelay-${name})
  endif()
  add_library(pathrelay::${name} ALIAS ${target})

  # The installed headers promise C++17 to whoever includes them; the rest
  # of the project is C++20, and so is what builds on its own headers.
  if(ARG_PUBLIC_HEADERS)
    target_compile_features(${target} PRIVATE cxx_std_20 INTERFACE cxx_std_17)
  else()
    target_compile_features(${target} ${usage} cxx_std_20)
  endif()
  if(ARG_INCLUDE_DIRECTORIES)
    target_include_directories(${target} ${usage} ${ARG_INCLUDE_DIRECTORIES})
  endif()
  if(ARG_LINK_LIBRARIES)
    target_link_libraries(${target} ${ARG_LINK_LIBRARIES})
  endif()
  if(ARG_LINK_OPTIONS)
    target_link_options(${target} INTERFACE ${ARG_LINK_OPTIONS})
  endif()
  if(NOT ARG_SHIPPED)
    return()
  endif()

  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(ARG_PUBLIC_HEADERS)
    target_include_directories(${target}
      PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
  if(NOT PATHRELAY_INSTALL)
    return()
  endif()
  install(TARGETS ${target} EXPORT pathrelay-targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  if(ARG_PUBLIC_HEADERS)
    install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
    pathrelay_pkg_config_module(${name} "${ARG_DESCRIPTION}")
  endif()
endfunction()

# The pkg-config module pathrelay-<name>.pc of a library with public headers.
# Its paths are relative to the module's own place, so the installed tree
# may move (a package installs under /usr what was configured elsewhere).
function(pathrelay_pkg_config_module name description)
  file(RELATIVE_PATH PATHRELAY_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" PATHRELAY_PC_TO_PREFIX "${PATHRELAY_PC_TO_PREFIX}")
  set(PC_LIBRARY ${name})
  set(PC_DESCRIPTION "${description}")
  set(module ${PROJECT_BINARY_DIR}/package/pathrelay-${name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pathrelay-library.pc.in ${module} @ONLY)
  install(FILES ${module} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()
