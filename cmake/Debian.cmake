# The Debian packages a build tree makes (packaging/make-debs, run by
# ./dev package): one per install component, each described here by
# pathrelay_debian_package. The native tree makes
#   pathrelay           the program, dynamically linked (component program)
#   pathrelay-tools     relay-receiver, symdeps, fixturegen and whatever
#                       else the tools component installs
#   libpathrelay-dev    the libraries' development files (development)
#   pathrelay-fixtures  the fixture objects, Architecture: all (fixtures)
# and a cross tree the static pathrelay and libpathrelay-dev of its
# architecture.
set(PATHRELAY_DEBIAN_MAINTAINER "the pathrelay authors <pathrelay@example.org>")
set(PATHRELAY_DEBIAN_DIR ${PROJECT_BINARY_DIR}/package/debian)
# What make-debs needs of the tree: where its commits are, the strip program
# of its architecture, the version, and the packages, each added by
# pathrelay_debian_package (a package dropped from the tree leaves its
# directory behind, unlisted).
file(WRITE ${PATHRELAY_DEBIAN_DIR}/tree
     "source_dir='${PROJECT_SOURCE_DIR}'\nstrip='${CMAKE_STRIP}'\nversion=${PROJECT_VERSION}\npackages=''\n")

# A cross toolchain names its architecture; a native build has the host's.
if(NOT PATHRELAY_DEBIAN_ARCHITECTURE)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE PATHRELAY_DEBIAN_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# The copyright files carry the whole MIT license text, as the format asks:
# each line indented by one space, an empty line as " .".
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
# The copyright of a static program adds the stanzas of what it links in.
file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright-static.in PATHRELAY_STATIC_COPYRIGHT)

# pathrelay_debian_package(<name> COMPONENT <component> SECTION <section>
#   SUMMARY <text> DESCRIPTION <text> [ARCHITECTURE all] [MULTI_ARCH same|foreign]
#   [SHLIBDEPS] [STATIC_PROGRAM <link map>] [LINTIAN_OVERRIDES <file>]
#   [FIELDS <field> <value>...])
# A package of the install component <component>, with its copyright file,
# changelog and lintian overrides (<file> of packaging/, each with its
# reason) added to that component. SHLIBDEPS: Depends from dpkg-shlibdeps
# on its programs. STATIC_PROGRAM: the package's program is statically linked, by
# the link whose map the linker wrote to <link map>; Built-Using names the
# source packages of the archives that link took members from. FIELDS:
# further control fields, as they are.
function(pathrelay_debian_package name)
  cmake_parse_arguments(ARG "SHLIBDEPS"
    "COMPONENT;SECTION;SUMMARY;DESCRIPTION;ARCHITECTURE;MULTI_ARCH;STATIC_PROGRAM;LINTIAN_OVERRIDES"
    "FIELDS" ${ARGN})
  set(architecture ${PATHRELAY_DEBIAN_ARCHITECTURE})
  if(ARG_ARCHITECTURE)
    set(architecture ${ARG_ARCHITECTURE})
  endif()
  set(dir ${PATHRELAY_DEBIAN_DIR}/${name})

  # The control file without what make-debs adds: Installed-Size, and
  # Depends or Built-Using where they are found from the files.
  string(REPLACE "\n" "\n " description "${ARG_DESCRIPTION}")
  set(control "Package: ${name}\n")
  if(NOT name STREQUAL PROJECT_NAME)
    string(APPEND control "Source: ${PROJECT_NAME}\n")
  endif()
  string(APPEND control "Version: ${PROJECT_VERSION}\nArchitecture: ${architecture}\n")
  if(ARG_MULTI_ARCH)
    string(APPEND control "Multi-Arch: ${ARG_MULTI_ARCH}\n")
  endif()
  string(APPEND control "Maintainer: ${PATHRELAY_DEBIAN_MAINTAINER}\n"
                        "Section: ${ARG_SECTION}\nPriority: optional\n")
  while(ARG_FIELDS)
    list(POP_FRONT ARG_FIELDS field value)
    string(APPEND control "${field}: ${value}\n")
  endwhile()
  string(APPEND control "Homepage: https://pathrelay.example.org/\n"
                        "Description: ${ARG_SUMMARY}\n ${description}\n")
  file(WRITE ${dir}/control.in "${control}")
  # What make-debs reads of this package, as shell assignments.
  set(shlibdeps 0)
  if(ARG_SHLIBDEPS)
    set(shlibdeps 1)
  endif()
  file(WRITE ${dir}/settings
       "component=${ARG_COMPONENT}\narchitecture=${architecture}\nshlibdeps=${shlibdeps}\n"
       "link_map='${ARG_STATIC_PROGRAM}'\n")

  set(PATHRELAY_EXTRA_COPYRIGHT "")
  if(ARG_STATIC_PROGRAM)
    set(PATHRELAY_EXTRA_COPYRIGHT "${PATHRELAY_STATIC_COPYRIGHT}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${dir}/doc/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${dir}/doc/changelog @ONLY)
  # Debian keeps changelogs compressed, without a timestamp in the gzip header.
  add_custom_command(OUTPUT ${dir}/doc/changelog.gz
    COMMAND gzip -9nkf ${dir}/doc/changelog
    DEPENDS ${dir}/doc/changelog
    COMMENT "Compressing the changelog of ${name}" VERBATIM)
  add_custom_target(${name}_changelog ALL DEPENDS ${dir}/doc/changelog.gz)

  install(FILES ${dir}/doc/copyright ${dir}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${ARG_COMPONENT})
  if(ARG_LINTIAN_OVERRIDES)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ARG_LINTIAN_OVERRIDES}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${name} COMPONENT ${ARG_COMPONENT})
  endif()
  set_property(GLOBAL APPEND PROPERTY PATHRELAY_DEBIAN_PACKAGES ${name})
  file(APPEND ${PATHRELAY_DEBIAN_DIR}/tree "packages=\"\${packages} ${name}\"\n")
endfunction()

# The files that moved from pathrelay-tools 0.2.0 into packages of their own.
set(moved_from_tools "pathrelay-tools (<< 0.3.0)")

if(TARGET pathrelay)
  if(PATHRELAY_STATIC_PROGRAM)
    set(linkage STATIC_PROGRAM ${PATHRELAY_LINK_MAP}
                LINTIAN_OVERRIDES pathrelay-static.lintian-overrides)
    set(linkage_text "The program is statically linked and needs no library on the device.")
  else()
    set(linkage SHLIBDEPS)
    set(linkage_text "This build for the host links the C library alone.")
  endif()
  pathrelay_debian_package(pathrelay COMPONENT program SECTION net ${linkage}
    SUMMARY "reports two file paths to a receiving server"
    DESCRIPTION "pathrelay connects to the receiving server on this machine (TCP port
7010, datagrams on 7022) and reports two file paths over five rounds.
${linkage_text}")
endif()

if(TARGET relay-receiver)
  pathrelay_debian_package(pathrelay-tools COMPONENT tools SECTION devel SHLIBDEPS
    FIELDS Recommends pathrelay Suggests pathrelay-fixtures
    SUMMARY "reference receiving server and ELF fixture tools for pathrelay"
    DESCRIPTION "relay-receiver, the reference receiving server that pathrelay reports
to, fixturegen, which writes ELF fixture objects from module sources, and
symdeps, which reads objects and archives and reports the symbol
dependencies between them.")
endif()

if(FIXTURE_OBJECTS)
  pathrelay_debian_package(pathrelay-fixtures COMPONENT fixtures SECTION devel ARCHITECTURE all
    MULTI_ARCH foreign LINTIAN_OVERRIDES pathrelay-fixtures.lintian-overrides
    FIELDS Breaks ${moved_from_tools} Replaces ${moved_from_tools}
    SUMMARY "ELF fixture objects for symdeps and ELF readers"
    DESCRIPTION "The fixture objects that fixturegen writes from the catalogue's module
sources, for x86-64, 32-bit PowerPC and the other targets the modules
list: test data for symdeps and other readers of ELF relocatable objects,
in /usr/lib/pathrelay/fixtures/<target>/.")
endif()

pathrelay_debian_package(libpathrelay-dev COMPONENT development SECTION libdevel MULTI_ARCH same
  FIELDS Breaks ${moved_from_tools} Replaces ${moved_from_tools}
  SUMMARY "client and server libraries of the pathrelay protocol (development)"
  DESCRIPTION "The static libraries of pathrelay's client endpoint and of the
server's end of a connection, with their headers, a CMake package
(find_package(pathrelay)) and pkg-config modules (pathrelay-client,
pathrelay-peer). The libraries need nothing but the C library. The
development files of several architectures install side by side, and
the CMake toolchain files in /usr/share/pathrelay/toolchains cross-build
against them.")
