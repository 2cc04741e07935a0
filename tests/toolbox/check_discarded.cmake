# Compiles SOURCE (with COMPILER, INCLUDE on the include path) for its
# warnings alone, and fails unless there is one unexamined result per line
# marked "// discarded".
file(STRINGS ${SOURCE} marked REGEX "// discarded")
list(LENGTH marked expected)
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wunused-result -I${INCLUDE} ${SOURCE}
                ERROR_VARIABLE diagnostics OUTPUT_VARIABLE diagnostics RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${diagnostics}")
endif()
# GCC: "ignoring return value of ..." or "ignoring returned value of type ...";
# clang: "ignoring return value of ...".
string(REGEX MATCHALL "ignoring return(ed)? value" warned "${diagnostics}")
list(LENGTH warned found)
if(NOT found EQUAL expected)
  message(FATAL_ERROR "${expected} results dropped, ${found} warned of:\n${diagnostics}")
endif()
