# Build helpers shared by every folder.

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

# zor_module_properties(<name> [LOADER_RESOLVES])
# Common properties of every loadable module: hidden symbols, the export
# list, no undefined symbols, output in the module directory. A module
# whose instrumentation hooks the program that loads it answers (the fuzz
# builds' copies) says LOADER_RESOLVES and may leave those undefined.
function(zor_module_properties name)
  cmake_parse_arguments(ARG "LOADER_RESOLVES" "" "" ${ARGN})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ZOR_MODULE_DIR})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map
    -Wl,--exclude-libs,ALL)
  if(NOT ZOR_SANITIZE AND NOT ARG_LOADER_RESOLVES)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
  zor_build_stamp(${name})
  # Every module, for builds that lay out a module directory of their own.
  set_property(GLOBAL APPEND PROPERTY ZOR_MODULE_TARGETS ${name})
endfunction()

# The libraries a target is built from, following static libraries down.
function(zor_built_from target out)
  set(found "")
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs)
    foreach(lib IN LISTS libs)
      if(TARGET ${lib})
        get_target_property(imported ${lib} IMPORTED)
        get_target_property(type ${lib} TYPE)
        if(NOT imported AND type MATCHES "^(STATIC|SHARED)_LIBRARY$")
          list(APPEND found ${lib})
          if(type STREQUAL "STATIC_LIBRARY")
            zor_built_from(${lib} below)
            list(APPEND found ${below})
          endif()
        endif()
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zor_build_stamp(<module>)
# Adds the module's build stamp source, rewritten only when one of the
# module's sources or libraries changed: an unchanged tree rebuilds nothing.
# Call after the module's sources and libraries are set.
function(zor_build_stamp name)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_build_stamp.cpp)
  get_target_property(sources ${name} SOURCES)
  set(inputs "")
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND inputs ${source})
  endforeach()
  zor_built_from(${name} libs)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/write_build_stamp.cmake
    DEPENDS ${inputs} ${libs} ${PROJECT_SOURCE_DIR}/cmake/write_build_stamp.cmake
    COMMENT "Build stamp of ${name}" VERBATIM)
  target_sources(${name} PRIVATE ${stamp})
endfunction()
