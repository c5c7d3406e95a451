# Pastes the ```cpp blocks of a reference page together, in page order, into
# one C++ file: the program a reader gets who copies the page's code as it
# stands. Each block is preceded by a #line naming its place on the page, so
# a compiler's complaint points at the page.
#   DOC  the page    OUT  the file (written only when its text changes)
#   SOURCE_DIR  the source tree, which the #line names are relative to
cmake_minimum_required(VERSION 3.20)
file(READ ${DOC} page)
file(RELATIVE_PATH shown ${SOURCE_DIR} ${DOC})
set(code "// The code blocks of ${shown}, in page order; written by tests/docs/extract_doc_code.cmake.\n")
set(from 0)  # where the search for the next block starts
set(blocks 0)
while(TRUE)
  string(SUBSTRING "${page}" ${from} -1 rest)
  # A fence opens a block only at the start of a line.
  string(FIND "${rest}" "\n```cpp\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR start "${from} + ${at} + 8")  # the block's first character
  string(SUBSTRING "${page}" 0 ${start} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks line)
  math(EXPR line "${line} + 1")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${shown}:${line}: a ```cpp block without its closing ```")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(APPEND code "\n#line ${line} \"${shown}\"\n${block}\n")
  math(EXPR blocks "${blocks} + 1")
  math(EXPR from "${start} + ${end} + 1")
endwhile()
if(blocks EQUAL 0)
  message(FATAL_ERROR "${shown} has no ```cpp block")
endif()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL code)
  file(WRITE ${OUT} "${code}")
endif()
