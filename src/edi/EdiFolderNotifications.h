#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// The operating system's change notifications for the EDI folders, one subscription per device
// (non-recursive, on the device's root). A notification is told apart by listing the folder:
// `onReplaced` gets the full path of each name that appeared, went or now names another entry.
// Changes within a file are not reported. Subscribing and listing touch the file system (the
// folder may be on a share that stops answering), so both run off the event loop; a folder that
// is not there or cannot be watched is skipped silently.
class EdiFolderNotifications : public QObject
{
    Q_OBJECT
public:
    explicit EdiFolderNotifications(QObject *parent = nullptr);
    ~EdiFolderNotifications() override;

    // Filled by the owner; an empty slot drops the event.
    std::function<void(const QString &path)> onReplaced;

    // Subscribes to the folder `root` for the device, replacing its earlier subscription.
    void watch(const QString &serial, const QString &root);
    void unwatch(const QString &serial);
    void clear();
    // The device's folder is subscribed to and its first listing is in: changes from now on are
    // reported.
    bool listening(const QString &serial) const;

private:
    struct FolderWatch;

    QCoro::Task<void> _subscribe(std::weak_ptr<FolderWatch> watch);
    QCoro::Task<void> _folderChanged(std::weak_ptr<FolderWatch> watch);

    QHash<QString, std::shared_ptr<FolderWatch>> watches; // by serial_id
};
