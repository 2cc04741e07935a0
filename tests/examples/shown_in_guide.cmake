# cmake -DGUIDE=page.md -DEXAMPLE=source.cpp -P shown_in_guide.cmake: fails
# unless the guide holds the example's whole text, as it is, in a ```cpp block.
file(READ ${GUIDE} guide)
file(READ ${EXAMPLE} example)
string(FIND "${guide}" "```cpp\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${GUIDE} does not show ${EXAMPLE} as it is")
endif()
