# Compares the generated part of a reference page with what the generator
# prints now, or writes it in (MODE=update).
#   GEN    the zor_docs_pages program    WHAT  statuses or classes
#   DOC    the page                      MODE  check (default) or update
# The generated part is everything after the page's marker line.
set(marker "<!-- generated below by tests/docs/docs_pages.cpp: do not edit by hand -->")
execute_process(COMMAND ${GEN} ${WHAT} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GEN} ${WHAT} failed: ${rc}")
endif()
file(READ ${DOC} page)
string(FIND "${page}" "${marker}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} has no line\n${marker}")
endif()
string(LENGTH "${marker}\n" markerLength)
math(EXPR start "${at} + ${markerLength}")
string(SUBSTRING "${page}" 0 ${start} head)
string(SUBSTRING "${page}" ${start} -1 current)
if(MODE STREQUAL "update")
  if(NOT current STREQUAL generated)
    file(WRITE ${DOC} "${head}${generated}")
    message(STATUS "${DOC} updated")
  endif()
elseif(NOT current STREQUAL generated)
  get_filename_component(name ${DOC} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.expected "${generated}")
  message(FATAL_ERROR "${DOC} does not list what the code has now (expected part in "
    "${CMAKE_CURRENT_BINARY_DIR}/${name}.expected); update it with\n"
    "  cmake --build <build dir> --target zor_update_docs")
endif()
