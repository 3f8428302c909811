#pragma once

#include <QString>

// What this build of the bridge is. Both values come from the build (CMake's project version and
// QUILLMARSH_BUILD_NUMBER), so the program, its update check and its command line agree.
namespace BuildInfo {
// The human version text, e.g. "1.0.0".
QString version();
// The build number as decimal text; the update check compares it with the manifest's "build".
QString buildNumber();
} // namespace BuildInfo
