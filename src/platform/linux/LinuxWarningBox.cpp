#include "platform/linux/LinuxWarningBox.h"

#include <QMessageBox>

void LinuxWarningBox::show(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok);
    box.exec();
}
