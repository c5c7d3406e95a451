# Writes the build stamp source of one module:
#   cmake -DOUT=<file> -P write_build_stamp.cmake
# The time is now, or SOURCE_DATE_EPOCH when the environment sets it (which
# string(TIMESTAMP) honours), so that a build from the same sources at the
# same epoch is identical. The build runs this only when one of the
# module's inputs changed; the file is rewritten only when its text does.
string(TIMESTAMP epoch "%s" UTC)
string(TIMESTAMP date "%d%b%Y" UTC)
string(TIMESTAMP date_time "%a %b %d %H:%M:%S UTC %Y" UTC)
file(CONFIGURE OUTPUT "${OUT}" CONTENT "// Build stamp of this module, written by the build (cmake/write_build_stamp.cmake).
#include \"frame/module_entry.h\"

namespace zor {
const BuildStamp kModuleBuildStamp = {${epoch}ull, ZOR_BUILD_RELEASE \" ${epoch}\", \"${date}\", \"${date_time}\"};
}  // namespace zor
")
