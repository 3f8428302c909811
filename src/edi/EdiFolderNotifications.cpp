#include "edi/EdiFolderNotifications.h"

#include "edi/EdiPaths.h"
#include "platform/FileSystemOps.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <optional>

using namespace std::chrono_literals;
namespace fs = FileSystemOps;

namespace {
// How long a burst of folder notifications is gathered before the folder is listed.
constexpr auto notificationBurst = 50ms;

// A subscription made off the loop and handed to it. Whichever side lets go of it (the loop, or
// the worker when nobody waits any more), it is deleted on the loop's thread.
struct DeleteOnItsThread
{
    void operator()(QFileSystemWatcher *watcher) const { watcher->deleteLater(); }
};
using Subscription = std::unique_ptr<QFileSystemWatcher, DeleteOnItsThread>;

// Nothing when the folder cannot be listed.
std::optional<QHash<QString, quint64>> listingOf(const fs::FileSystem &fileSystem, const QString &folder)
{
    QList<fs::FolderEntry> entries;
    if (!fileSystem.listFolder(folder, &entries, nullptr, fs::ListIdentity))
        return std::nullopt;
    QHash<QString, quint64> listing;
    listing.reserve(entries.size());
    for (const fs::FolderEntry &entry : std::as_const(entries))
        listing.insert(entry.name, entry.identity);
    return listing;
}
} // namespace

// The subscription to one device root's change notifications, with the root's last listing, so a
// notification can be told apart into the names that appeared, went or were replaced.
struct EdiFolderNotifications::FolderWatch
{
    QString root;
    std::unique_ptr<QFileSystemWatcher> watcher; // once subscribed
    // Notifications come in bursts (an archive run empties the root one file at a time); one
    // listing per burst is enough.
    QTimer settle;
    QHash<QString, quint64> listing; // name -> identity
    bool listed = false; // the first listing is in
    bool busy = false;   // a listing is being taken off the loop
    bool again = false;  // a notification came in meanwhile: list once more
};

EdiFolderNotifications::EdiFolderNotifications(QObject *parent) : QObject(parent) {}

EdiFolderNotifications::~EdiFolderNotifications() = default;

void EdiFolderNotifications::watch(const QString &serial, const QString &root)
{
    auto watch = std::make_shared<FolderWatch>();
    watch->root = root;
    watch->settle.setSingleShot(true);
    watch->settle.setInterval(notificationBurst);
    const std::weak_ptr<FolderWatch> weak = watch;
    connect(&watch->settle, &QTimer::timeout, this, [this, weak] { _folderChanged(weak); });
    watches.insert(serial, std::move(watch));
    _subscribe(weak);
}

void EdiFolderNotifications::unwatch(const QString &serial)
{
    watches.remove(serial);
}

void EdiFolderNotifications::clear()
{
    watches.clear();
}

bool EdiFolderNotifications::listening(const QString &serial) const
{
    const auto it = watches.constFind(serial);
    return it != watches.cend() && (*it)->watcher && (*it)->listed;
}

QCoro::Task<void> EdiFolderNotifications::_subscribe(std::weak_ptr<FolderWatch> weak)
{
    const QPointer<EdiFolderNotifications> self(this);
    QString root;
    if (const std::shared_ptr<FolderWatch> watch = weak.lock())
        root = watch->root;
    else
        co_return;
    // The watcher is made where the checks run and then handed to the loop's thread, where its
    // notifications arrive: the folder test and the subscription both stat the folder.
    std::function<Subscription()> work = [root, home = thread()]() -> Subscription {
        if (!QFileInfo(root).isDir())
            return nullptr; // a folder that is not there cannot be watched; passes find nothing in it
        auto made = std::make_unique<QFileSystemWatcher>();
        if (!made->addPath(root))
            return nullptr;
        made->moveToThread(home);
        return Subscription(made.release());
    };
    auto subscribing = runOffLoop<Subscription>(std::move(work));
    Subscription subscribed = co_await subscribing;
    const std::shared_ptr<FolderWatch> watch = weak.lock();
    if (!self || !watch || !subscribed)
        co_return; // unsubscribed meanwhile: the subscription goes with `subscribed`
    watch->watcher.reset(subscribed.release());
    FolderWatch *raw = watch.get();
    connect(watch->watcher.get(), &QFileSystemWatcher::directoryChanged, this, [raw] {
        if (!raw->settle.isActive())
            raw->settle.start();
    });
    _folderChanged(weak); // the first listing, to tell later changes by
}

QCoro::Task<void> EdiFolderNotifications::_folderChanged(std::weak_ptr<FolderWatch> weak)
{
    std::shared_ptr<FolderWatch> watch = weak.lock();
    if (!watch)
        co_return;
    if (watch->busy) {
        watch->again = true;
        co_return;
    }
    QPointer<EdiFolderNotifications> self(this);
    watch->busy = true;
    do {
        watch->again = false;
        const QString root = watch->root;
        watch.reset(); // a watch dropped meanwhile is not kept alive by its listing
        const fs::FileSystem *fileSystemNow = &Seam<fs::FileSystem>::get();
        // (Work and task are named: GCC 12 mishandles temporaries inside a co_await expression.)
        std::function<std::optional<QHash<QString, quint64>>()> work = [fileSystemNow, root] {
            return listingOf(*fileSystemNow, root);
        };
        auto listing = runOffLoop<std::optional<QHash<QString, quint64>>>(std::move(work));
        std::optional<QHash<QString, quint64>> listed = co_await listing;
        watch = weak.lock();
        if (!self || !watch)
            co_return;
        // A folder that cannot be listed for a moment tells nothing about what went or came.
        if (!listed)
            continue;
        QHash<QString, quint64> current = std::move(*listed);
        if (!watch->listed) {
            watch->listing = std::move(current);
            watch->listed = true;
            continue;
        }
        QStringList touched;
        for (auto it = watch->listing.cbegin(); it != watch->listing.cend(); ++it) {
            const auto now = current.constFind(it.key());
            if (now == current.cend() || now.value() != it.value())
                touched.append(it.key()); // gone, or replaced by a new entry of the same name
        }
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            if (!watch->listing.contains(it.key()))
                touched.append(it.key());
        watch->listing = std::move(current);
        for (const QString &name : std::as_const(touched)) {
            if (onReplaced)
                onReplaced(EdiPaths::join(root, name));
            if (!self)
                co_return;
        }
    } while (watch->again);
    watch->busy = false;
}
