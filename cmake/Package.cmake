# What `cmake --install` puts where, in four components, each the contents of
# one Debian package (Debian.cmake):
#   program      the pathrelay program
#   tools        relay-receiver and its systemd units, symdeps, fixturegen,
#                and what else belongs with them
#   fixtures     the fixture objects
#   development  the libraries' headers, archives, CMake package and
#                pkg-config modules, and the toolchain files that
#                cross-build against them
include(CMakePackageConfigHelpers)

set(PATHRELAY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pathrelay)

if(TARGET pathrelay)
  install(TARGETS pathrelay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # Stripped whatever the install is asked, debug link and all: its debug
  # information stays in bin/pathrelay.debug of the build tree, found by the
  # build ID the program keeps.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.gnu_debuglink
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pathrelay\"
                  COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT program)
endif()
foreach(tool IN ITEMS relay-receiver symdeps fixturegen)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
# The receiver's systemd units, installed and not enabled: whoever wants the
# service enables relay-receiver.socket.
if(TARGET relay-receiver)
  install(FILES src/receiver/systemd/relay-receiver.service src/receiver/systemd/relay-receiver.socket
          DESTINATION lib/systemd/system COMPONENT tools)
endif()
# Each program's manual page sits beside its sources; it is installed
# compressed, as Debian keeps them, without a timestamp in the gzip header.
function(pathrelay_manual_page program page component)
  set(copy ${PROJECT_BINARY_DIR}/package/man/${program}.1)
  set(compressed ${copy}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${page}
    COMMENT "Compressing the manual page of ${program}" VERBATIM)
  add_custom_target(${program}_manual_page ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
set(manual_pages
  pathrelay src/driver/pathrelay.1 program
  relay-receiver src/receiver/relay-receiver.1 tools
  symdeps src/symdeps/symdeps.1 tools
  fixturegen src/fixturegen/fixturegen.1 tools)
# PATHRELAY_MANUAL_PAGES: the programs of this tree that have one, each page
# in PATHRELAY_MANUAL_PAGE_<program>, for the tests.
set(PATHRELAY_MANUAL_PAGES)
while(manual_pages)
  list(POP_FRONT manual_pages program page component)
  if(TARGET ${program})
    pathrelay_manual_page(${program} ${PROJECT_SOURCE_DIR}/${page} ${component})
    list(APPEND PATHRELAY_MANUAL_PAGES ${program})
    set(PATHRELAY_MANUAL_PAGE_${program} ${PROJECT_SOURCE_DIR}/${page})
  endif()
endwhile()

# The objects keep their <target>/<module>.o layout, in lib/pathrelay: they
# are the same files whatever the architecture.
foreach(object IN LISTS FIXTURE_OBJECTS)
  file(RELATIVE_PATH relative ${FIXTURE_OUTPUT_DIR} ${object})
  get_filename_component(subdir ${relative} DIRECTORY)
  install(FILES ${object} DESTINATION lib/pathrelay/fixtures/${subdir} COMPONENT fixtures)
endforeach()

# For device developers, who cross-build their programs against the
# development files of the device's architecture.
install(FILES packaging/toolchains/arm-linux-gnueabihf.cmake packaging/toolchains/aarch64-linux-gnu.cmake
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/pathrelay/toolchains COMPONENT development)

# find_package(pathrelay 0.3 CONFIG): the targets pathrelay::client and the
# internal pathrelay::sysio it links.
install(EXPORT pathrelay-targets NAMESPACE pathrelay:: DESTINATION ${PATHRELAY_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/pathrelay-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/pathrelay-config.cmake INSTALL_DESTINATION ${PATHRELAY_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/pathrelay-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/pathrelay-config.cmake
              ${PROJECT_BINARY_DIR}/package/pathrelay-config-version.cmake
        DESTINATION ${PATHRELAY_CMAKE_DIR} COMPONENT development)

# The pkg-config modules are written by pathrelay_library (Library.cmake),
# one per library with public headers.

include(${CMAKE_CURRENT_LIST_DIR}/Debian.cmake)
