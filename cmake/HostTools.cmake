# A cross build's end-to-end tests are host programs (the driver tests, the
# benchmark floors' exchange test and the reference receiver) that run the
# target's pathrelay under the emulator.
# They are built here, by the host compiler, in <build>/host, so a cross
# build tree tests itself with no native tree beside it.
include(ExternalProject)

set(PATHRELAY_HOST_BIN ${CMAKE_BINARY_DIR}/host/bin)
ExternalProject_Add(host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/host
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DPATHRELAY_BENCH=OFF -DPATHRELAY_INSTALL=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target driver_tests bench_floor_tests
                                                        relay-receiver
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${PATHRELAY_HOST_BIN}/driver_tests ${PATHRELAY_HOST_BIN}/bench_floor_tests
                   ${PATHRELAY_HOST_BIN}/relay-receiver)

# A root that holds nothing: a program that runs under the emulator with it
# as its library root needs no library of the target.
set(PATHRELAY_EMPTY_ROOT ${CMAKE_BINARY_DIR}/empty-root)
file(MAKE_DIRECTORY ${PATHRELAY_EMPTY_ROOT})
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator_program)
set(PATHRELAY_BARE_EMULATOR ${emulator_program} -L ${PATHRELAY_EMPTY_ROOT})
