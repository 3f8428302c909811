#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class BusyIndicator;
class NetworkScan;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// A host and port that accepted a connection.
using NetworkEndpoint = std::pair<QString, int>;

// "Scan network": scans the computer's local networks for hosts that accept a TCP connection on
// the given port, 4999 or 9100, lists them as they are found, and closes with the one the user
// clicks. "Cancel" (or closing the dialog) gives nothing and stops the scan.
class NetworkScanDialog : public QDialog
{
    Q_OBJECT
public:
    // Where the dialog's scan comes from: the networks shown in the status row and the stream
    // over them. The default is the computer's own subnets.
    struct Source
    {
        std::function<QStringList()> subnets;
        std::function<NetworkScan *(const QStringList &subnets, const QList<int> &ports, QObject *parent)> scan;
    };
    static Source localNetworks();

    static constexpr int contentWidth = 420;
    static constexpr int listMaxHeight = 260;

    explicit NetworkScanDialog(int port, Source source = localNetworks(), QWidget *parent = nullptr);
    ~NetworkScanDialog() override;

    // The endpoint clicked; nothing after Cancel.
    std::optional<NetworkEndpoint> chosen() const { return choice; }
    bool isScanning() const { return scanning; }

    // Empties the list and starts a new scan (on opening and on "Scan again").
    void _startScan();

    // The status row's text for networks (prefixes) and ports.
    static QString statusText(bool scanning, const QStringList &subnets, const QList<int> &ports);

    // Tests answer the next showNetworkScanDialog() here instead of the user; it receives the
    // port the dialog would have been opened with.
    static void setNextAnswer(std::function<std::optional<NetworkEndpoint>(int port)> answer);

public Q_SLOTS:
    void done(int result) override;

private:
    void _onFound(const QString &target);
    void _onFinished();
    void _stopScan();
    void _render();

    QList<int> ports;
    Source source;
    QStringList subnets;
    QPointer<NetworkScan> scan;
    bool scanning = false;
    bool closed = false;
    std::optional<NetworkEndpoint> choice;

    BusyIndicator *spinner = nullptr;
    QLabel *doneIcon = nullptr;
    QLabel *status = nullptr;
    QListWidget *list = nullptr;
    QLabel *emptyText = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *againButton = nullptr;
};

// Opens the dialog modally and returns the endpoint the user picked, or nothing.
std::optional<NetworkEndpoint> showNetworkScanDialog(QWidget *parent, int port);
