# The bundle built again for each vector target with its one clone pinned
# instead of picked at load, and once with no vectorisation at all (the scalar
# reference): the farm test renders the same frames through each and demands
# the same bits, so frames of one sequence match whichever CPU renders them.
# Included from the top directory: the per-file compile options of
# halvorn_core's sources are set there and must reach these builds too.
# Sanitizer builds keep one target and build no variants.
set(HALVORN_PINNED_VARIANTS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT HALVORN_SANITIZE)
  set(HALVORN_PINNED_VARIANTS x86-64-v4 x86-64-v3 default scalar)
endif()
set(HALVORN_PINNED_DIR ${CMAKE_BINARY_DIR}/pinned)
set(HALVORN_PINNED_TARGETS "")

get_target_property(halvorn_core_sources halvorn_core SOURCES)
get_target_property(halvorn_core_links halvorn_core LINK_LIBRARIES)
get_target_property(halvorn_core_deps halvorn_core MANUALLY_ADDED_DEPENDENCIES)
foreach(variant ${HALVORN_PINNED_VARIANTS})
  string(REPLACE "-" "_" id ${variant})
  add_library(halvorn_core_${id} STATIC EXCLUDE_FROM_ALL ${halvorn_core_sources})
  target_include_directories(halvorn_core_${id} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(halvorn_core_${id} PUBLIC ${halvorn_core_links})
  if(halvorn_core_deps)
    add_dependencies(halvorn_core_${id} ${halvorn_core_deps})
  endif()
  if(variant MATCHES "^x86-64")
    target_compile_definitions(halvorn_core_${id} PUBLIC HALVORN_PINNED_TARGET="arch=${variant}")
  else()
    target_compile_definitions(halvorn_core_${id} PUBLIC HALVORN_SINGLE_TARGET)
  endif()
  if(variant STREQUAL "scalar")
    target_compile_options(halvorn_core_${id} PRIVATE -fno-tree-vectorize -fno-tree-slp-vectorize)
  endif()

  add_library(halvorn_ofx_${id} MODULE EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/plugin/sorvel.cpp)
  target_link_libraries(halvorn_ofx_${id} PRIVATE halvorn_core_${id})
  set_target_properties(halvorn_ofx_${id} PROPERTIES
    OUTPUT_NAME Halvorn
    PREFIX ""
    SUFFIX ".ofx"
    LIBRARY_OUTPUT_DIRECTORY ${HALVORN_PINNED_DIR}/${variant}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/exports.map)
  target_link_options(halvorn_ofx_${id} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/exports.map
    -Wl,--no-undefined)
  list(APPEND HALVORN_PINNED_TARGETS halvorn_ofx_${id})
endforeach()
