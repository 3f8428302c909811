#include "edi/EdiBatchTally.h"

bool EdiBatchTally::add(int files, int loud)
{
    const bool opened = !open.has_value();
    if (opened)
        open = Counts{};
    open->total += files;
    open->loud += loud;
    _publish(false);
    return opened;
}

void EdiBatchTally::fileEnded(const QString &name, bool ok, const std::optional<QString> &message)
{
    if (!open)
        return;
    ++(ok ? open->ok : open->failed);
    _publish(false, name, ok, message);
}

void EdiBatchTally::close()
{
    if (!open)
        return;
    _publish(true);
    open.reset();
}

void EdiBatchTally::_publish(bool finished, const std::optional<QString> &file, std::optional<bool> fileOk,
                             const std::optional<QString> &fileMessage)
{
    EdiBatchProgress progress;
    progress.total = open->total;
    progress.ok = open->ok;
    progress.failed = open->failed;
    progress.finished = finished;
    // Only retries of files that were not delivered, none sent yet: nothing worth a popup.
    progress.quiet = open->loud == 0 && open->ok == 0;
    progress.file = file;
    progress.fileOk = fileOk;
    progress.fileMessage = fileMessage;
    progressValue.set(progress);
}
