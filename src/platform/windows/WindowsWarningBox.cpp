#include "platform/windows/WindowsWarningBox.h"

#include <QProcess>

namespace {
QString singleQuoted(QString text)
{
    // PowerShell single-quoted strings are literal; only a quote itself needs doubling.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}
} // namespace

QString WindowsWarningBox::expression(const QString &caption, const QString &text)
{
    return QStringLiteral("Add-Type -AssemblyName System.Windows.Forms; "
                          "[System.Windows.Forms.MessageBox]::Show(%1, %2, "
                          "[System.Windows.Forms.MessageBoxButtons]::OK, "
                          "[System.Windows.Forms.MessageBoxIcon]::Warning) | Out-Null")
        .arg(singleQuoted(text), singleQuoted(caption));
}

void WindowsWarningBox::show(const QString &caption, const QString &text)
{
    QProcess powershell;
    powershell.start(QStringLiteral("powershell"), {QStringLiteral("-Command"), expression(caption, text)});
    // The user may keep the box open as long as they like.
    powershell.waitForFinished(-1);
}
