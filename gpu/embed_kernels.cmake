# Writes OUTPUT, a C++ file defining kernelSource(): the kernel files given in
# SOURCES (a ;-list), in order, with every `#include "path"` of a project
# header replaced by the header's text (once each, resolved from ROOT), so the
# maths the CPU road shares compiles into the kernels as one text.
set(HALVORN_EMBEDDED "")
set(HALVORN_SEEN "")

function(halvorn_inline file)
  list(FIND HALVORN_SEEN "${file}" seen)
  if(NOT seen EQUAL -1)
    return()
  endif()
  list(APPEND HALVORN_SEEN "${file}")
  set(HALVORN_SEEN "${HALVORN_SEEN}" PARENT_SCOPE)
  file(STRINGS "${file}" lines ENCODING UTF-8)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      halvorn_inline("${ROOT}/${CMAKE_MATCH_1}")
      set(HALVORN_SEEN "${HALVORN_SEEN}" PARENT_SCOPE)
    else()
      string(APPEND HALVORN_EMBEDDED "${line}\n")
    endif()
  endforeach()
  set(HALVORN_EMBEDDED "${HALVORN_EMBEDDED}" PARENT_SCOPE)
endfunction()

foreach(src IN LISTS SOURCES)
  halvorn_inline("${src}")
endforeach()

file(WRITE "${OUTPUT}.tmp"
  "#include \"gpu/kernel_source.h\"\n\nnamespace sorvel::gpu {\n\n"
  "std::string_view kernelSource()\n{\n    static constexpr char text[] = R\"HALVORN_CL(${HALVORN_EMBEDDED})HALVORN_CL\";\n"
  "    return {text, sizeof text - 1};\n}\n\n}  // namespace sorvel::gpu\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
