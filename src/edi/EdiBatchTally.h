#pragma once

#include "common/Observable.h"
#include "edi/EdiResults.h"

#include <QString>

#include <optional>

// The open batch of the EDI watcher and the progress it publishes for the popup. A batch opens
// with the first pass that finds files to send and stays open across passes while files are still
// settling, its counts growing; every change publishes a new EdiBatchProgress.
class EdiBatchTally
{
public:
    // Adds a pass's ready files, `loud` of them not quiet retries, opening a batch when none is
    // open, and publishes it. True when the batch was opened here.
    bool add(int files, int loud);
    // A file of the open batch has ended; nothing when no batch is open (it was dropped).
    void fileEnded(const QString &name, bool ok, const std::optional<QString> &message);
    // Publishes the open batch as finished and forgets it.
    void close();
    // Forgets the open batch without publishing it.
    void drop() { open.reset(); }

    bool isOpen() const { return open.has_value(); }
    int total() const { return open ? open->total : 0; }
    const Observable<std::optional<EdiBatchProgress>> &progress() const { return progressValue; }

private:
    struct Counts
    {
        int total = 0;
        int ok = 0;
        int failed = 0;
        int loud = 0; // files that are not quiet retries
    };

    void _publish(bool finished, const std::optional<QString> &file = std::nullopt,
                  std::optional<bool> fileOk = std::nullopt, const std::optional<QString> &fileMessage = std::nullopt);

    std::optional<Counts> open;
    Observable<std::optional<EdiBatchProgress>> progressValue{std::nullopt};
};
