#pragma once

#include <QPointer>

class EdiFolderWatcher;
class SerialExecutor;

// Whether the account's services are in the middle of work that an update's installer would cut
// short: a device command runs (until it ends, even when its device was removed meanwhile), or
// the EDI watcher walks its folders or has a batch open. A service that is not there yet, or is
// gone, does no work.
class WorkInProgress
{
public:
    void setExecutor(SerialExecutor *executor);
    void setEdi(EdiFolderWatcher *edi);

    bool busy() const;

private:
    QPointer<SerialExecutor> executor;
    QPointer<EdiFolderWatcher> edi;
};
