#include "common/BuildInfo.h"

#ifndef QUILLMARSH_BUILD_NUMBER
#error "QUILLMARSH_BUILD_NUMBER comes from the build (CMakeLists.txt)"
#endif

QString BuildInfo::version()
{
    return QStringLiteral(QUILLMARSH_VERSION);
}

QString BuildInfo::buildNumber()
{
    return QStringLiteral(QUILLMARSH_BUILD_NUMBER);
}
