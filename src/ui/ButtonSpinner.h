#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QPushButton;
class QTimer;

// The progress indicator of a button whose work takes a while ("Reload Ports", "Refresh
// Printers"): while busy the button is disabled and its icon is a turning arc; afterwards it gets
// its own icon back. The button's "busy" property tells which it shows.
class ButtonSpinner : public QObject
{
    Q_OBJECT
public:
    // `idle` is the icon the button shows when it is not busy.
    ButtonSpinner(QPushButton *button, QIcon idle);

    void setBusy(bool busy);
    bool isBusy() const { return busy; }

private:
    void _turn();

    QPointer<QPushButton> button;
    QIcon idle;
    QTimer *timer;
    bool busy = false;
    int angle = 0;
};
