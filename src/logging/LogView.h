#pragma once

#include "logging/LogTail.h"
#include "logging/LogViewState.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

class LogListModel;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTimer;
class QToolButton;
class QHBoxLayout;

// The log viewer's screen: a title row with the filter and the actions, the tag chips, the lines
// and a status line. It reads the log file every 250 ms and honours raise requests of a second
// viewer on the same tick.
class LogView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int tickIntervalMs = 250;
    static constexpr int copyNoticeMs = 2000;

    // logFile: the file to follow (empty: it could not be found; startError says why).
    // raiseMarker: the file whose appearance brings the window to the front.
    LogView(const QString &logFile, const QString &raiseMarker, const QString &startError = QString(),
            QWidget *parent = nullptr);
    ~LogView() override;

    const LogViewState &viewState() const { return state; }
    // The file's tail; none when the log file could not be found.
    const LogTail *logTail() const { return tail.get(); }

    // One tick: raise request, new lines, the view brought up to date.
    void _tick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _start();
    void _buildTitleRow(QHBoxLayout *row);
    void _togglePause();
    void _toggleFollow();
    void _copyShown();
    void _copySelection();
    void _clear();
    void _selectionChanged();
    // Mouse on the list: a press drops the selection, a drag selects the lines it passes over.
    bool _listMouseEvent(QEvent *event);
    int _rowAt(QPoint position) const;
    void _bringToFront();

    // After the visible lines changed: the list, chips, placeholder and status.
    void _refreshRows(bool scrollToEnd);
    void _refreshChips();
    void _refreshStatus();
    void _scrollToEnd();

    LogViewState state;
    std::unique_ptr<LogTail> tail;
    QString logFile;
    QString raiseMarker;
    QString startError;

    LogListModel *model = nullptr;
    QListView *list = nullptr;
    QLabel *placeholder = nullptr;
    QStackedWidget *body = nullptr;
    QLineEdit *filterField = nullptr;
    QToolButton *pauseButton = nullptr;
    QToolButton *followButton = nullptr;
    QToolButton *copyButton = nullptr;
    QToolButton *clearButton = nullptr;
    QWidget *chipRow = nullptr;
    QHBoxLayout *chipLayout = nullptr;
    QStringList chipTags;
    QLabel *statusLabel = nullptr;
    QLabel *copyNotice = nullptr;
    QLabel *pathLabel = nullptr;
    QTimer *tickTimer = nullptr;
    QTimer *copyNoticeTimer = nullptr;
    int shownIconState = -1;
    // The line a drag started on (its number in the view state; -1 while no button is down) and
    // where it started.
    qint64 dragAnchor = -1;
    QPoint pressPosition;
    bool dragging = false;
};
