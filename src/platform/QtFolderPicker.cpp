#include "platform/QtFolderPicker.h"

#include <QDir>
#include <QFileDialog>

std::optional<QString> QtFolderPicker::pickFolder(QWidget *parent, const QString &startDir, QString *error)
{
    Q_UNUSED(error); // Qt falls back to its own dialog where the platform has none; it always opens.
    // Qt's own dialog: a GTK one would need the GLib event loop, which the bridge does not run.
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), startDir,
                                                             QFileDialog::ShowDirsOnly
                                                                 | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}
