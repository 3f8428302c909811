#include "account/WorkInProgress.h"

#include "edi/EdiFolderWatcher.h"
#include "executor/SerialExecutor.h"

void WorkInProgress::setExecutor(SerialExecutor *next)
{
    executor = next;
}

void WorkInProgress::setEdi(EdiFolderWatcher *next)
{
    edi = next;
}

bool WorkInProgress::busy() const
{
    return (executor && executor->busy()) || (edi && (edi->passRunning() || edi->batchOpen()));
}
