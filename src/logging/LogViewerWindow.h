#pragma once

#include <QPalette>
#include <QWidget>

#include <functional>

class LogView;

// The log viewer's window: "Quillmarsh App — Logs", 1040 × 660 in the middle of the screen,
// holding the LogView. Its close button (and Ctrl+W) is intercepted and handed to onCloseRequested
// (the viewer process then releases its lock and ends).
class LogViewerWindow : public QWidget
{
    Q_OBJECT
public:
    LogViewerWindow(const QString &logFile, const QString &raiseMarker, const QString &startError = QString(),
                    QWidget *parent = nullptr);

    // The viewer's own dark colours (a deep-purple accent); it does not follow the bridge's theme.
    static QPalette darkPalette();

    // Size, minimum size, centring and title.
    void prepare();

    LogView *view() const { return logView; }

    std::function<void()> onCloseRequested;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    LogView *logView;
};
