#include "screens/NetworkScanDialog.h"

#include "links/NetworkScan.h"
#include "links/TcpSerialManager.h"
#include "ui/BusyIndicator.h"
#include "ui/DialogHeading.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

std::function<std::optional<NetworkEndpoint>(int)> &nextAnswer()
{
    static std::function<std::optional<NetworkEndpoint>(int)> answer;
    return answer;
}

constexpr int endpointRole = Qt::UserRole + 1;

QString portsText(const QList<int> &ports)
{
    QStringList texts;
    for (int port : ports)
        texts.append(QString::number(port));
    return texts.join(u", "_s);
}

} // namespace

NetworkScanDialog::Source NetworkScanDialog::localNetworks()
{
    return {&NetworkScan::localSubnets, [](const QStringList &subnets, const QList<int> &ports, QObject *parent) {
                return NetworkScan::scanHosts(NetworkScan::hostsOf(subnets), ports, parent);
            }};
}

void NetworkScanDialog::setNextAnswer(std::function<std::optional<NetworkEndpoint>(int)> answer)
{
    nextAnswer() = std::move(answer);
}

QString NetworkScanDialog::statusText(bool scanning, const QStringList &subnets, const QList<int> &ports)
{
    QStringList networks;
    for (const QString &prefix : subnets)
        networks.append(prefix + u"1-254"_s);
    const QString networkText = networks.isEmpty() ? u"no network found"_s : networks.join(u", "_s);
    return (scanning ? u"Scanning %1 on ports %2…"_s : u"Scanned %1 on ports %2"_s).arg(networkText, portsText(ports));
}

NetworkScanDialog::NetworkScanDialog(int port, Source source, QWidget *parent)
    : QDialog(parent), ports(NetworkScan::portSet(port)), source(std::move(source))
{
    setObjectName(u"networkScanDialog"_s);
    setWindowTitle(u"Scan network"_s);
    setModal(true);

    auto *content = new QWidget(this);
    content->setFixedWidth(contentWidth);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::groupGap - 4);
    layout->addLayout(dialogHeading(u"lan"_s, windowTitle(), content));

    auto *statusRow = new QHBoxLayout;
    spinner = new BusyIndicator(18, content);
    spinner->setObjectName(u"scanSpinner"_s);
    doneIcon = new QLabel(content);
    doneIcon->setObjectName(u"scanDoneIcon"_s);
    doneIcon->setPixmap(MaterialIcons::pixmap(u"check_circle"_s, 18, statusOk()));
    status = new QLabel(content);
    status->setObjectName(u"scanStatus"_s);
    status->setWordWrap(true);
    statusRow->addWidget(spinner, 0, Qt::AlignTop);
    statusRow->addWidget(doneIcon, 0, Qt::AlignTop);
    statusRow->addWidget(status, 1);
    layout->addLayout(statusRow);

    list = new QListWidget(content);
    list->setObjectName(u"foundList"_s);
    list->setMaximumHeight(listMaxHeight);
    layout->addWidget(list);

    emptyText = new QLabel(content);
    emptyText->setObjectName(u"emptyText"_s);
    emptyText->setWordWrap(true);
    layout->addWidget(emptyText);

    auto *note = new QLabel(u"These accept a connection, which is not proof any of them is your fiscal device — an "
                            u"office printer answers on 9100 too. Confirm with Test print after saving."_s,
                            content);
    note->setObjectName(u"scanNote"_s);
    note->setWordWrap(true);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    layout->addWidget(note);

    auto *buttons = new QDialogButtonBox(this);
    cancelButton = buttons->addButton(u"Cancel"_s, QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(u"cancelButton"_s);
    againButton = buttons->addButton(u"Scan again"_s, QDialogButtonBox::ActionRole);
    againButton->setObjectName(u"scanAgainButton"_s);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(againButton, &QPushButton::clicked, this, [this] {
        if (!scanning)
            _startScan();
    });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    outer->setSpacing(Metrics::groupGap);
    outer->addWidget(content);
    outer->addWidget(buttons);

    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const QVariantList endpoint = item->data(endpointRole).toList();
        choice = NetworkEndpoint{endpoint.value(0).toString(), endpoint.value(1).toInt()};
        accept();
    });

    _startScan();
}

NetworkScanDialog::~NetworkScanDialog()
{
    _stopScan();
}

void NetworkScanDialog::_startScan()
{
    list->clear();
    scanning = true;
    subnets = source.subnets ? source.subnets() : QStringList();
    _render();
    if (closed)
        return;
    _stopScan();
    if (!source.scan) {
        _onFinished();
        return;
    }
    scan = source.scan(subnets, ports, this);
    connect(scan, &NetworkScan::found, this, &NetworkScanDialog::_onFound);
    connect(scan, &NetworkScan::finished, this, &NetworkScanDialog::_onFinished);
    scan->start();
}

void NetworkScanDialog::_stopScan()
{
    if (!scan)
        return;
    scan->disconnect(this);
    // No new attempts; those in flight are aborted with the stream and report nothing.
    scan->cancel();
    scan->deleteLater();
    scan = nullptr;
}

void NetworkScanDialog::_onFound(const QString &target)
{
    const std::optional<TcpSerialManager::Target> endpoint = TcpSerialManager::parseTarget(target);
    if (!endpoint)
        return;
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 4, 8, 4);
    auto *icon = new QLabel(row);
    icon->setPixmap(MaterialIcons::pixmap(u"lan"_s, 24, palette().color(QPalette::WindowText)));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(endpoint->host, row);
    title->setObjectName(u"endpointTitle"_s);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *subtitle = new QLabel(u"port %1"_s.arg(endpoint->port), row);
    subtitle->setObjectName(u"endpointSubtitle"_s);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    auto *arrow = new QLabel(row);
    arrow->setPixmap(MaterialIcons::pixmap(u"arrow_forward"_s, 16, palette().color(QPalette::PlaceholderText)));
    rowLayout->addWidget(icon);
    rowLayout->addLayout(texts, 1);
    rowLayout->addWidget(arrow);

    auto *item = new QListWidgetItem;
    item->setData(endpointRole, QVariantList{endpoint->host, int(endpoint->port)});
    item->setToolTip(target);
    item->setSizeHint(row->sizeHint());
    list->addItem(item);
    list->setItemWidget(item, row);
    _render();
}

void NetworkScanDialog::_onFinished()
{
    scanning = false;
    _render();
}

void NetworkScanDialog::_render()
{
    spinner->setVisible(scanning);
    doneIcon->setVisible(!scanning);
    status->setText(statusText(scanning, subnets, ports));
    againButton->setEnabled(!scanning);
    list->setVisible(list->count() > 0);

    QString empty;
    if (list->count() == 0) {
        if (scanning)
            empty = u"Nothing yet."_s;
        else if (subnets.isEmpty())
            empty = u"No usable network interface. Connect to the same network as the printer and try again."_s;
        else
            empty = u"Nothing accepted a connection on ports %1. Check that the printer is powered, on this "
                    u"network, and that its LAN interface is enabled."_s
                        .arg(portsText(ports));
    }
    emptyText->setText(empty);
    emptyText->setVisible(!empty.isEmpty());
}

void NetworkScanDialog::done(int result)
{
    closed = true;
    _stopScan();
    scanning = false;
    QDialog::done(result);
}

std::optional<NetworkEndpoint> showNetworkScanDialog(QWidget *parent, int port)
{
    if (auto answer = std::exchange(nextAnswer(), nullptr))
        return answer(port);
    // On the heap: the parent may go while the dialog runs, and takes the dialog with it.
    QPointer<NetworkScanDialog> dialog = new NetworkScanDialog(port, NetworkScanDialog::localNetworks(), parent);
    dialog->exec();
    if (!dialog)
        return std::nullopt;
    const std::optional<NetworkEndpoint> chosen = dialog->chosen();
    delete dialog.data();
    return chosen;
}
