# The Debian package a build tree makes with cpack: which install components
# go in and the control fields. PATHRELAY_DEBIAN_PACKAGE picks one of:
#   pathrelay        the pathrelay program (the device build)
#   pathrelay-tools  the host tools, the fixture objects and the client
#                    library's development files
set(PATHRELAY_DEBIAN_PACKAGE pathrelay-tools CACHE STRING "The Debian package that cpack makes")
set_property(CACHE PATHRELAY_DEBIAN_PACKAGE PROPERTY STRINGS pathrelay pathrelay-tools)
set(PATHRELAY_DEBIAN_MAINTAINER "the pathrelay authors <pathrelay@example.org>")

if(PATHRELAY_DEBIAN_PACKAGE STREQUAL "pathrelay")
  set(components program)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reports two file paths to a receiving server")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "pathrelay connects to the receiving server on this machine (TCP port\n"
      "7010, datagrams on 7022) and reports two file paths over five rounds.\n"
      "The program is statically linked and needs no library on the device.")
elseif(PATHRELAY_DEBIAN_PACKAGE STREQUAL "pathrelay-tools")
  set(components tools development)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The host programs link libelf and the C++ runtime.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tools and client library for pathrelay")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "relay-receiver, the reference receiving server, fixturegen and symdeps,\n"
      "which write and read ELF fixture objects, the fixture objects, and the\n"
      "development files of the client library: header, static archives,\n"
      "CMake package and pkg-config module.")
else()
  message(FATAL_ERROR "PATHRELAY_DEBIAN_PACKAGE is ${PATHRELAY_DEBIAN_PACKAGE}: "
                      "it names no package (pathrelay or pathrelay-tools)")
endif()

# The copyright file carries the whole license text, as the format asks: each
# line indented by one space, an empty line as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(PATHRELAY_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND PATHRELAY_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${PATHRELAY_LICENSE_TEXT}" PATHRELAY_LICENSE_TEXT)
string(PREPEND PATHRELAY_LICENSE_TEXT " ")
set(package_dir ${PROJECT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${package_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${package_dir}/changelog @ONLY)
# Debian keeps changelogs compressed, without a timestamp in the gzip header.
add_custom_command(OUTPUT ${package_dir}/changelog.gz
  COMMAND gzip -9nkf ${package_dir}/changelog
  DEPENDS ${package_dir}/changelog
  COMMENT "Compressing the package changelog" VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_dir}/changelog.gz)

list(GET components 0 doc_component)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PATHRELAY_DEBIAN_PACKAGE})
install(FILES ${package_dir}/copyright ${package_dir}/changelog.gz DESTINATION ${doc_dir}
        COMPONENT ${doc_component})
if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${PATHRELAY_DEBIAN_PACKAGE}.lintian-overrides)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${PATHRELAY_DEBIAN_PACKAGE}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${PATHRELAY_DEBIAN_PACKAGE} COMPONENT ${doc_component})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PATHRELAY_DEBIAN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the pathrelay authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME ${PATHRELAY_DEBIAN_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PATHRELAY_DEBIAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A cross toolchain names its architecture; a native build has the host's.
if(NOT PATHRELAY_DEBIAN_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE PATHRELAY_DEBIAN_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PATHRELAY_DEBIAN_ARCHITECTURE})
set(PATHRELAY_DEBIAN_FILE
    ${PATHRELAY_DEBIAN_PACKAGE}_${PROJECT_VERSION}_${PATHRELAY_DEBIAN_ARCHITECTURE}.deb)
# Strips the programs installed as targets; the fixture objects stay as written.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
