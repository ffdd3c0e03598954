# Writes a C++ source that registers a text form description with the
# headless window back end.  cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_form.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.
#include \"platform/desktop/vcl_headless.h\"

namespace {
const char kText[] = {${bytes}};
struct Registrar {
  Registrar() { Headless::RegisterFormResource(\"${NAME}\", String(kText, sizeof kText)); }
} registrar;
}  // namespace
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
