#include "cli/FolderChecks.h"

#include "platform/FileSystemOps.h"
#include "platform/OffLoop.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

namespace {

const QString ediGroup = u"EDI folders"_s;
const QString targetGroup = u"Folders and shares"_s;
const QString logGroup = u"Log"_s;

bool active(const DeviceRecord &device)
{
    return DeviceFields::flag(device, u"is_active"_s);
}

QString folderSetting(const DeviceRecord &device, const QString &key)
{
    const QString setting = DeviceFields::text(device, key).trimmed();
    return setting.isEmpty() ? QString() : DeviceFieldRules::normalisedFolder(setting);
}

QString size(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

FolderChecks::Look FolderChecks::look(const QString &path, bool write)
{
    Look found;
    const QFileInfo info(path);
    found.exists = info.exists();
    found.isFolder = info.isDir();
    if (found.isFolder) {
        QList<FileSystemOps::FolderEntry> entries;
        QString error;
        if (!FileSystemOps::listFolder(path, &entries, &error))
            found.readError = error.isEmpty() ? u"cannot be listed"_s : error;
    }
    QString place = path;
    if (!found.exists) {
        // Where the folder would be made: the nearest folder above it that is there.
        QString above = QFileInfo(path).absolutePath();
        while (!QFileInfo::exists(above) && !QDir(above).isRoot())
            above = QFileInfo(above).absolutePath();
        place = above;
    }
    const QFileInfo placeInfo(place);
    if (write) {
        found.writtenIn = place;
        if (!placeInfo.isDir()) {
            found.writeError = u"%1 is a file, not a folder"_s.arg(place);
        } else {
            QTemporaryFile probe(place + u"/.quillmarsh-doctor-XXXXXX"_s);
            if (!probe.open())
                found.writeError = probe.errorString();
        }
    }
    if (placeInfo.exists()) {
        if (const std::optional<FileSystemOps::NodeIdentity> node = FileSystemOps::nodeIdentity(place))
            found.volume = node->device;
        found.freeBytes = QStorageInfo(placeInfo.isDir() ? place : placeInfo.absolutePath()).bytesAvailable();
    }
    return found;
}

QCoro::Task<> FolderChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    for (const DeviceRecord &device : std::as_const(findings.devices)) {
        if (!active(device))
            continue;
        const QString kind = DeviceKinds::keyOf(device);
        if (kind == u"edi" && !DeviceFields::text(device, u"raw_path"_s).trimmed().isEmpty())
            co_await _ediFolder(device, report);
        else if ((kind == u"path" || kind == u"share" || kind == u"parallel")
                 && !DeviceFields::text(device, u"raw_path"_s).trimmed().isEmpty())
            co_await _targetFolder(device, report);
    }
    co_await _logFolder(report);
}

QCoro::Task<std::optional<FolderChecks::Look>> FolderChecks::_look(QString path, bool write, QString group,
                                                                    QString check, DoctorReport &report)
{
    progress(u"Looking at %1…"_s.arg(path));
    // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
    std::function<Look()> work = [path, write] { return look(path, write); };
    QCoro::Task<Look> looking = runOffLoop<Look>(std::move(work));
    std::optional<Look> found = co_await DoctorWait::within(std::move(looking), limit);
    if (!found)
        report.fail(group, check, u"%1 did not answer within %2 s"_s.arg(path).arg(double(limit.count()) / 1000),
                    u"A network share or drive that does not answer? Check the connection to it."_s);
    co_return found;
}

QCoro::Task<> FolderChecks::_ediFolder(DeviceRecord device, DoctorReport &report)
{
    const QString name = DeviceFields::displayName(device);
    const QString folder = folderSetting(device, u"raw_path"_s);
    const QString bak = folderSetting(device, u"archive_path"_s);

    const QString folderCheck = u"EDI folder of %1"_s.arg(name);
    const std::optional<Look> root = co_await _look(folder, false, ediGroup, folderCheck, report);
    if (!root)
        co_return;
    if (!root->exists)
        report.fail(ediGroup, folderCheck, u"%1 does not exist"_s.arg(folder),
                    u"Create it, connect the drive or share it is on, or set the right folder in the device's "
                    "settings."_s);
    else if (!root->isFolder)
        report.fail(ediGroup, folderCheck, u"%1 is not a folder"_s.arg(folder),
                    u"Set the folder the EDI files are put in, in the device's settings."_s);
    else if (!root->readError.isEmpty())
        report.fail(ediGroup, folderCheck, u"%1 cannot be read: %2"_s.arg(folder, root->readError),
                    u"Give this user read access to %1."_s.arg(folder));
    else
        report.pass(ediGroup, folderCheck, u"%1 readable"_s.arg(folder));

    const QString bakCheck = u"Bak folder of %1"_s.arg(name);
    if (bak.isEmpty()) {
        report.fail(ediGroup, bakCheck, u"none set: sent files stay in the EDI folder"_s,
                    u"Set a Bak folder in the device's settings."_s);
        co_return;
    }
    const std::optional<Look> archive = co_await _look(bak, true, ediGroup, bakCheck, report);
    if (!archive)
        co_return;
    if (!archive->writeError.isEmpty()) {
        report.fail(ediGroup, bakCheck, u"%1 is not writable: %2"_s.arg(bak, archive->writeError),
                    u"Give this user write access to %1, or set another Bak folder in the device's settings."_s.arg(
                        archive->exists ? bak : archive->writtenIn));
        co_return;
    }
    QString detail = archive->exists ? u"%1 writable"_s.arg(bak)
                                     : u"%1 will be made in %2, which is writable"_s.arg(bak, archive->writtenIn);
    if (root->volume && archive->volume)
        detail += *root->volume == *archive->volume
                      ? u", on the EDI folder's volume"_s
                      : u", on another volume than the EDI folder: each file is copied, then deleted"_s;
    report.pass(ediGroup, bakCheck, detail);

    const QString spaceCheck = u"Free space for %1"_s.arg(name);
    if (archive->freeBytes < 0)
        report.fail(ediGroup, spaceCheck, u"unknown on the volume of %1"_s.arg(bak),
                    u"Check that the volume of %1 is mounted."_s.arg(bak));
    else if (archive->freeBytes < lowSpace)
        report.fail(ediGroup, spaceCheck, u"%1 left on the volume of %2"_s.arg(size(archive->freeBytes), bak),
                    u"Free space there, or set a Bak folder on another volume."_s);
    else
        report.pass(ediGroup, spaceCheck, u"%1 on the volume of %2"_s.arg(size(archive->freeBytes), bak));
}

QCoro::Task<> FolderChecks::_targetFolder(DeviceRecord device, DoctorReport &report)
{
    const QString name = DeviceFields::displayName(device);
    const bool printer = DeviceKinds::keyOf(device) == u"parallel";
    const QString path = folderSetting(device, u"raw_path"_s);
    const QString check = printer ? u"Printer path of %1"_s.arg(name) : u"Folder of %1"_s.arg(name);
    const std::optional<Look> found = co_await _look(path, !printer, targetGroup, check, report);
    if (!found)
        co_return;
    if (!found->exists)
        report.fail(targetGroup, check, u"%1 does not exist"_s.arg(path),
                    printer ? u"Connect the shared printer, or set its right path in the device's settings."_s
                            : u"Create it, connect the share or drive, or set the right path in the device's settings."_s);
    else if (printer)
        report.pass(targetGroup, check, u"%1 is there"_s.arg(path));
    else if (!found->isFolder)
        report.fail(targetGroup, check, u"%1 is not a folder"_s.arg(path),
                    u"Set a folder in the device's settings."_s);
    else if (!found->writeError.isEmpty())
        report.fail(targetGroup, check, u"%1 is not writable: %2"_s.arg(path, found->writeError),
                    u"Give this user write access to %1."_s.arg(path));
    else
        report.pass(targetGroup, check, u"%1 writable"_s.arg(path));
}

QCoro::Task<> FolderChecks::_logFolder(DoctorReport &report)
{
    const QString folder = Seam<Paths>::get().applicationSupportDir() + u"/logs"_s;
    const QString check = u"Log folder"_s;
    const std::optional<Look> found = co_await _look(folder, true, logGroup, check, report);
    if (!found)
        co_return;
    if (!found->writeError.isEmpty())
        report.fail(logGroup, check, u"%1 is not writable: %2"_s.arg(folder, found->writeError),
                    u"Give this user write access to %1; without it the bridge keeps no log."_s.arg(found->writtenIn));
    else if (!found->exists)
        report.pass(logGroup, check, u"%1 will be made in %2, which is writable"_s.arg(folder, found->writtenIn));
    else
        report.pass(logGroup, check, u"%1 writable"_s.arg(folder));
}
