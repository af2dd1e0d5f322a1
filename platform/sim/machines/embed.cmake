# Turns a machine description into a C++ source that returns its text, so the
# library needs no file at run time: cmake -DINPUT=<xml> -DOUTPUT=<cpp>
# -DFUNCTION=<name> -P embed.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")vaskmachine\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the text that ends the embedded string")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; edit the description, not this file.
#include \"platform/sim/machines/embedded_machines.h\"

namespace Platform {
namespace Sim {

const char* ${FUNCTION}() {
    return R\"vaskmachine(${content})vaskmachine\";
}

} // namespace Sim
} // namespace Platform
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
