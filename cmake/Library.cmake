# pathrelay_library(NAME SOURCES... [PUBLIC_HEADERS]): one of the project's
# static libraries, target pathrelay_NAME with alias pathrelay::NAME, archive
# libpathrelay-NAME.a. None of them throws, so a program built on them needs
# no C++ runtime. PUBLIC_HEADERS: the library's interface is the include/
# directory beside its sources, installed with the development files; the
# others install only their archive, which the installed libraries link.
function(pathrelay_library name)
  cmake_parse_arguments(ARG "PUBLIC_HEADERS" "" "SOURCES" ${ARGN})
  set(target pathrelay_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(pathrelay::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME pathrelay-${name} EXPORT_NAME ${name})
  target_compile_options(${target} PRIVATE -fno-exceptions)
  if(ARG_PUBLIC_HEADERS)
    target_include_directories(${target}
      PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
  if(PATHRELAY_INSTALL)
    install(TARGETS ${target} EXPORT pathrelay-targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    if(ARG_PUBLIC_HEADERS)
      install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
    endif()
  endif()
endfunction()
