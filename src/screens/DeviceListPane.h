#pragma once

#include "common/Records.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;

// The home screen's left pane: the account's header (the service link's state, the domain, the
// user name with the password masked) over the list of the account's devices.
class DeviceListPane : public QWidget
{
    Q_OBJECT
public:
    static constexpr int paneWidth = 300;

    // What one list row shows.
    struct Row
    {
        QString serialId;
        QString name;
        QString icon; // the Material icon name of the device's kind
        QColor dot;
        QString toolTip;
    };

    explicit DeviceListPane(const Login &login, QWidget *parent = nullptr);

    // One star per character of the password (not per UTF-16 unit); nothing of it is shown.
    static QString maskPassword(const QString &password);

    // Draws the header's link state and the rows, in their order; `selected` is filled with the
    // accent and is where the arrow keys start from. The list keeps its scroll position.
    void showState(bool connected, const QList<Row> &rows, const QString &selected);

    QListWidget *listWidget() const { return list; }
    QLabel *accountLabel() const { return accountLine; }
    QLabel *connectionIcon() const { return wifiIcon; }

Q_SIGNALS:
    // The user chose the row of a device: a click, or the arrow keys.
    void deviceChosen(const QString &serialId);

private:
    Login login;
    bool filling = false; // rows are being drawn: the current row moves without the user
    QLabel *wifiIcon;
    QLabel *domainLine;
    QLabel *accountLine;
    QListWidget *list;
};
