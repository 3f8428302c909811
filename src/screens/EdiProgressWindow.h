#pragma once

#include "edi/EdiProgressPopup.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;
class EdiProgressBar;
class EdiRefusedLink;

// The EDI progress popup's window, in a process of its own: a small frameless window that stays
// on top near the tray and shows the batch the bridge is sending, as read from the state file
// every 100 ms. It ends by itself when no state comes within 15 s of its start, when a running
// batch has had no news for 60 s, or 6 s after the batch finished, all timed on a monotonic clock
// from what it saw change; a click anywhere ends it at once, and the refused link first asks the
// bridge for the error list.
class EdiProgressWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int popupWidth = 380;
    static constexpr int popupHeight = 118;
    static constexpr int margin = 8;
    static constexpr qint64 noStateMs = 15000;
    static constexpr qint64 silentBatchMs = 60000;
    static constexpr qint64 finishedShownMs = 6000;

    explicit EdiProgressWindow(QWidget *parent = nullptr);

    // Called once the popup is done (time-out, click, refused link); the process ends there.
    std::function<void()> onQuit;
    // The clocks, in ms; tests move them. `now` is monotonic and times every wait of the popup;
    // `wallClock` (since the epoch) only tells how old a state already is when it comes.
    std::function<qint64()> now;
    std::function<qint64()> wallClock;

    // The popup's top-left corner for the work area and screen of the primary display: near the
    // tray icon when its rectangle is known, else in the corner of the work area beside the
    // taskbar.
    static QPoint _position(const std::optional<QRectF> &anchor, const QRect &workArea, const QRect &screen);
    // The same for the primary display as it is now (1280 × 720 when there is none).
    static QPoint _position(const std::optional<QRectF> &anchor);

    // Shows `state` (or "EDI: starting…") and starts the 100 ms tick.
    void begin(const std::optional<EdiProgressState> &state);
    // One tick: reads the state file and ends the popup when its time is up.
    void tick();

    const std::optional<EdiProgressState> &current() const { return state; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    friend class TestEdiProgressWindow;

    void _adopt(const std::optional<EdiProgressState> &next);
    void _render();
    void _quit();
    void _openErrors();

    std::optional<EdiProgressState> state;
    qint64 startedMs = 0;
    qint64 lastNewsMs = 0; // when the current state's write happened, on the `now` clock
    std::optional<qint64> finishedSinceMs;
    bool ended = false;
    QTimer *timer;

    QLabel *titleIcon;
    QLabel *titleText;
    QWidget *fileRow;
    QLabel *fileIcon;
    QLabel *fileText;
    QWidget *barRow;
    EdiProgressBar *bar;
    QLabel *percent;
    QWidget *countRow;
    QLabel *acceptedText;
    QLabel *refusedText;
    EdiRefusedLink *refusedLink;
};
