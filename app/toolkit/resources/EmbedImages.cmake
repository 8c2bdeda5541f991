# cmake -DMANIFEST=<file> -DOUTPUT=<header> -P EmbedImages.cmake
# MANIFEST holds one image a line: "<kind> <id> <size> <png file>". Writes a header with each file's
# bytes and a table of them.
file(STRINGS "${MANIFEST}" lines)
set(arrays "")
set(table "")
set(index 0)
foreach(line IN LISTS lines)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 kind)
  list(GET fields 1 id)
  list(GET fields 2 size)
  list(GET fields 3 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "static const unsigned char kImage${index}[] = {${bytes}};\n")
  string(APPEND table "    {'${kind}', ${id}, ${size}, kImage${index}, sizeof kImage${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the icon theme at build time; do not edit.
#pragma once

#include <cstddef>

namespace zelvano::resources {

${arrays}
struct EmbeddedImage {
  char kind;  // 'i' icon, 'b' bitmap, 'f' the plain file icon
  int id;
  int size;
  const unsigned char* png;
  size_t length;
};

static const EmbeddedImage kEmbeddedImages[] = {
${table}};

}  // namespace zelvano::resources
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
