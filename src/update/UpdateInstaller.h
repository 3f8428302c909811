#pragma once

#include "update/UpdateTypes.h"

#include <QCoro/QCoroTask>
#include <QString>

// Takes a downloaded, verified setup file and puts the new build in place.
class UpdateInstaller
{
public:
    virtual ~UpdateInstaller() = default;

    // The folder the setup file is downloaded into, emptied of earlier attempts. It may not
    // exist yet; the download creates it.
    virtual QCoro::Task<QString> downloadDir() = 0;
    // Runs the setup in `file` (its size and MD5 already match `info`). Throws UpdateError when
    // the setup cannot be started.
    virtual QCoro::Task<> apply(UpdateInfo info, QString file) = 0;
};
