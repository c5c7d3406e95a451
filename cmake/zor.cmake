# Build helpers shared by every folder.

string(TIMESTAMP ZOR_BUILD_EPOCH "%s" UTC)
string(TIMESTAMP ZOR_BUILD_DATE "%d%b%Y" UTC)
string(TIMESTAMP ZOR_BUILD_DATETIME_28 "%a %b %d %H:%M:%S UTC %Y" UTC)

# zor_library(<name> [SOURCES ...] [DEPS ...])
# A subsystem library: static and position-independent when it has sources,
# an interface library (headers only) while it has none.
function(zor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    set_target_properties(${name} PROPERTIES
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
    if(ARG_DEPS)
      target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
  endif()
endfunction()

# zor_deliverable(<name> ENTRY <source> LIBS ...)
# A host module: a shared library that exports only mcn_main and kqvercn1.
function(zor_deliverable name)
  cmake_parse_arguments(ARG "" "ENTRY" "LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_ENTRY})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  zor_module_properties(${name})
endfunction()

# Common properties of every loadable module: hidden symbols, the export
# list, no undefined symbols, output in the module directory.
function(zor_module_properties name)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ZOR_MODULE_DIR})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map
    -Wl,--exclude-libs,ALL)
  if(NOT ZOR_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
endfunction()

configure_file(${PROJECT_SOURCE_DIR}/frame/build_info.h.in ${PROJECT_BINARY_DIR}/generated/frame/build_info.h @ONLY)
