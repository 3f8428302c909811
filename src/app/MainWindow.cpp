#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
}

void MainWindow::prepare()
{
    resize(1280, 800);
    setMinimumSize(900, 600);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setWindowTitle(QStringLiteral("Quillmarsh App"));
    // A hidden window has no taskbar entry; it gets one only while the user shows it.
    hide();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (onCloseRequested)
        onCloseRequested();
}
