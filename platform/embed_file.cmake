# Writes a C++ source holding a file's bytes as a char array, so the library
# carries the file and needs no copy of it at run time.
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -P embed_file.cmake
# defines Platform::Sim::<name> (the bytes and a closing zero) and
# Platform::Sim::<name>Size (the bytes without it).
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Written by platform/embed_file.cmake from ${name}; do not edit.\n"
"#include <cstddef>\n\n"
"namespace Platform {\nnamespace Sim {\n\n"
"extern const char ${SYMBOL}[];\n"
"extern const std::size_t ${SYMBOL}Size;\n"
"const char ${SYMBOL}[] = {\n    ${bytes}'\\0'};\n"
"const std::size_t ${SYMBOL}Size = ${size};\n\n"
"} // namespace Sim\n} // namespace Platform\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
