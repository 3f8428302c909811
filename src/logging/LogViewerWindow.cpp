#include "logging/LogViewerWindow.h"

#include "logging/LogView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

LogViewerWindow::LogViewerWindow(const QString &logFile, const QString &raiseMarker, const QString &startError,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("logViewerWindow"));
    setPalette(darkPalette());
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    logView = new LogView(logFile, raiseMarker, startError, this);
    layout->addWidget(logView);
    // Ctrl+W closes it as its close button does.
    auto *closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
}

QPalette LogViewerWindow::darkPalette()
{
    const QColor window(0x15121D);
    const QColor base(0x0F0C16);
    const QColor text(0xE2E8F0);
    const QColor accent(0x7E57C2);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x1B1725));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x64748B));
    palette.setColor(QPalette::Button, QColor(0x221D2E));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x3B2A63));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent.lighter(130));
    palette.setColor(QPalette::ToolTipBase, QColor(0x2A2438));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x475569));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x475569));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x475569));
    return palette;
}

void LogViewerWindow::prepare()
{
    resize(1040, 660);
    setMinimumSize(560, 320);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setWindowTitle(QStringLiteral("Quillmarsh App — Logs"));
}

void LogViewerWindow::closeEvent(QCloseEvent *event)
{
    if (onCloseRequested) {
        event->ignore();
        onCloseRequested();
        return;
    }
    QWidget::closeEvent(event);
}
