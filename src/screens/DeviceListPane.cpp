#include "screens/DeviceListPane.h"

#include "screens/DeviceRowDelegate.h"
#include "ui/Divider.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

DeviceListPane::DeviceListPane(const Login &login, QWidget *parent) : QWidget(parent), login(login)
{
    setFixedWidth(paneWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(Metrics::rowPaddingX, 12, Metrics::rowPaddingX, 12);
    headerLayout->setSpacing(10);
    wifiIcon = new QLabel(header);
    wifiIcon->setObjectName(u"connectionIcon"_s);
    headerLayout->addWidget(wifiIcon);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    domainLine = new QLabel(header);
    accountLine = new QLabel(header);
    accountLine->setObjectName(u"accountLine"_s);
    for (QLabel *line : {domainLine, accountLine}) {
        QFont small = line->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        line->setFont(small);
        line->setTextFormat(Qt::PlainText);
        line->setMinimumWidth(10);
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(line);
    }
    headerLayout->addLayout(lines, 1);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    list = new QListWidget(this);
    list->setObjectName(u"deviceList"_s);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);
    list->setItemDelegate(new DeviceRowDelegate(list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        Q_EMIT deviceChosen(item->data(DeviceRowDelegate::SerialRole).toString());
    });
    // The arrow keys move the current row; the selection follows it.
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (!filling && item)
            Q_EMIT deviceChosen(item->data(DeviceRowDelegate::SerialRole).toString());
    });
    layout->addWidget(list, 1);
}

QString DeviceListPane::maskPassword(const QString &password)
{
    return QString(password.toUcs4().size(), u'*');
}

void DeviceListPane::showState(bool connected, const QList<Row> &rows, const QString &selected)
{
    wifiIcon->setPixmap(
        MaterialIcons::pixmap(connected ? u"wifi"_s : u"wifi_off"_s, 24, connected ? statusOk() : statusDanger()));
    wifiIcon->setToolTip(connected ? u"Connected"_s : u"Not connected"_s);
    const QFontMetrics metrics(domainLine->font());
    const int room = paneWidth - 80;
    domainLine->setText(metrics.elidedText(login.domain, Qt::ElideRight, room));
    domainLine->setToolTip(login.domain);
    accountLine->setText(metrics.elidedText(u"%1 / %2"_s.arg(login.username, maskPassword(login.password)),
                                            Qt::ElideRight, room));

    filling = true;
    const int scroll = list->verticalScrollBar() ? list->verticalScrollBar()->value() : 0;
    while (list->count() > rows.size())
        delete list->takeItem(list->count() - 1);
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        QListWidgetItem *item = list->item(i);
        if (!item) {
            item = new QListWidgetItem;
            list->addItem(item);
        }
        item->setData(Qt::DisplayRole, row.name);
        item->setData(Qt::DecorationRole, row.icon);
        item->setData(DeviceRowDelegate::SerialRole, row.serialId);
        item->setData(DeviceRowDelegate::DotColourRole, row.dot);
        item->setData(DeviceRowDelegate::SelectedRole, row.serialId == selected);
        item->setToolTip(row.toolTip);
        if (row.serialId == selected && list->currentRow() != i)
            list->setCurrentRow(i, QItemSelectionModel::NoUpdate);
    }
    if (list->verticalScrollBar())
        list->verticalScrollBar()->setValue(scroll);
    filling = false;
}
