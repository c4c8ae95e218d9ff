# Turns the resource script into C++ that carries every named file inside the
# executable: one .incbin per file and the table FindResourceW searches.
#
#   cmake -DRC_FILE=loader.rc -DOUTPUT=resource_table.cpp -P generate_resource_table.cmake
#
# Script lines: `<id> <TYPE> "<file>"`, the file relative to the script.
# Blank lines and lines starting with // are skipped; anything else is an error.
cmake_minimum_required(VERSION 3.25)

if(NOT RC_FILE OR NOT OUTPUT)
  message(FATAL_ERROR "RC_FILE and OUTPUT are required")
endif()
get_filename_component(rc_dir "${RC_FILE}" DIRECTORY)
file(STRINGS "${RC_FILE}" lines)

set(assembly "")
set(declarations "")
set(records "")
set(index 0)
set(seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*$" OR line MATCHES "^[ \t]*//")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([0-9]+)[ \t]+([A-Za-z0-9_]+)[ \t]+\"([^\"]+)\"[ \t]*$")
    message(FATAL_ERROR "${RC_FILE}: cannot read line: ${line}")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(type "${CMAKE_MATCH_2}")
  set(file "${rc_dir}/${CMAKE_MATCH_3}")
  if(id GREATER 65535)
    message(FATAL_ERROR "${RC_FILE}: identifier ${id} does not fit 16 bits")
  endif()
  if("${type}:${id}" IN_LIST seen)
    message(FATAL_ERROR "${RC_FILE}: ${type} ${id} is named twice")
  endif()
  list(APPEND seen "${type}:${id}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${RC_FILE}: ${file} does not exist")
  endif()
  string(REPLACE "\\" "\\\\" escaped "${file}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  set(label "kt7_resource_${index}")
  # The digest puts the file's content into the generated source, so a cache
  # keyed on the source (ccache) sees a changed picture.
  file(SHA256 "${file}" digest)
  string(APPEND assembly "    .balign 16\n    /* sha256 ${digest} */\n${label}_begin:\n    .incbin \"${escaped}\"\n${label}_end:\n")
  string(APPEND declarations "extern \"C\" const unsigned char ${label}_begin[];\n")
  string(APPEND declarations "extern \"C\" const unsigned char ${label}_end[];\n")
  string(APPEND records "    {${id}, u\"${type}\", ${label}_begin, ${label}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  message(FATAL_ERROR "${RC_FILE} names no resource")
endif()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${RC_FILE} by generate_resource_table.cmake; do not edit.
#include \"platform/resources/resources_table.h\"

asm(R\"(
    .section .rodata.kt7_resources,\"a\"
${assembly}    .previous
)\");

${declarations}
namespace platform::detail {

const ResourceRecord resourceRecords[] = {
${records}};
const std::size_t resourceRecordCount = sizeof resourceRecords / sizeof resourceRecords[0];

}  // namespace platform::detail
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
