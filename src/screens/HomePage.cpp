#include "screens/HomePage.h"

#include "edi/EdiFolderWatcher.h"
#include "executor/DeviceInfoAnswer.h"
#include "executor/FiscalSimulator.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "screens/AppFooter.h"
#include "screens/DeviceMenuItem.h"
#include "screens/EdiErrorsDialog.h"
#include "screens/ImageGallery.h"
#include "screens/LineScanDialog.h"
#include "screens/ScreenNavigation.h"
#include "screens/TitleBar.h"
#include "account/DeviceStatus.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "ui/ActionButton.h"
#include "ui/ConfirmationDialog.h"
#include "ui/DialogHeading.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/ProgressDialog.h"
#include "ui/ThemeWidgets.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>

using namespace Qt::StringLiterals;

const QColor HomePage::green = statusOk();
const QColor HomePage::red = statusDanger();

namespace {

QString serialOf(const DeviceRecord &record) { return DeviceFields::serialId(record); }
QString kindOf(const DeviceRecord &record) { return DeviceFields::deviceType(record); }

bool present(const DeviceRecord &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.isValid() && !value.isNull() && !value.toString().trimmed().isEmpty();
}

// The device's printer_name, else its raw_name, else `fallback`.
QString namedOr(const DeviceRecord &record, const QString &fallback)
{
    return present(record, u"printer_name"_s) || present(record, u"raw_name"_s) ? HomePage::deviceName(record)
                                                                                : fallback;
}

QFrame *divider(QWidget *parent, bool vertical = false)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *dotLabel(const QColor &colour, QWidget *parent)
{
    QPixmap dot(HomePage::dotSize * 2, HomePage::dotSize * 2);
    dot.setDevicePixelRatio(2);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, HomePage::dotSize, HomePage::dotSize));
    painter.end();
    auto *label = new QLabel(parent);
    label->setPixmap(dot);
    label->setFixedSize(HomePage::dotSize, HomePage::dotSize);
    return label;
}

// One row of the device list: the kind's icon, the name cut with an ellipsis, and the state dot.
// The selected row is filled with the theme's accent.
class DeviceRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(200, 44); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool chosen = index.data(HomePage::SelectedRole).toBool();
        const QRect row = option.rect.adjusted(6, 2, -6, -2);
        const QPalette &colours = option.palette;
        if (chosen) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colours.color(QPalette::Highlight));
            painter->drawRoundedRect(row, Metrics::cornerRadius, Metrics::cornerRadius);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colours.color(QPalette::AlternateBase));
            painter->drawRoundedRect(row, Metrics::cornerRadius, Metrics::cornerRadius);
        }
        const QColor ink = chosen ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Text);
        const QRect iconRect(row.left() + 10, row.center().y() - 11, 22, 22);
        MaterialIcons::icon(index.data(Qt::DecorationRole).toString(), ink).paint(painter, iconRect);

        const int dot = HomePage::dotSize;
        const QRect dotRect(row.right() - 12 - dot, row.center().y() - dot / 2, dot, dot);
        painter->setPen(chosen ? QPen(ink, 1.5) : Qt::NoPen);
        painter->setBrush(index.data(HomePage::DotColourRole).value<QColor>());
        painter->drawEllipse(dotRect);

        const QRect textRect(iconRect.right() + 12, row.top(), dotRect.left() - iconRect.right() - 24, row.height());
        painter->setPen(ink);
        painter->setFont(option.font);
        const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           textRect.width());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
    }
};

} // namespace

HomePage::HomePage(std::shared_ptr<CredentialService> credentials, const Login &login, HomeTimings timings,
                   EditorOpener editorOpener, TrayRectSource trayRect, QWidget *parent)
    : QWidget(parent),
      credentials(credentials),
      login(login),
      editorOpener(std::move(editorOpener)),
      trayRect(std::move(trayRect)),
      home(new HomeController(credentials, login, std::move(timings), FiscalSimulator::testMode(), this)),
      selection(Seam<Paths>::get().applicationSupportDir(), login.domain)
{
    setObjectName(u"homePage"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(_buildLeftPane());
    body->addWidget(divider(this, true));
    detailScroll = new QScrollArea(this);
    detailScroll->setWidgetResizable(true);
    detailScroll->setFrameShape(QFrame::NoFrame);
    body->addWidget(detailScroll, 1);
    // Messages about the selected device (a test print's outcome) show at the bottom of its pane.
    MyApp::markMessagePane(detailScroll);
    layout->addLayout(body, 1);
    layout->addWidget(new AppFooter(this));

    // Every state the screen shows, redrawn when it changes.
    connect(&home->deviceList, &ObservableBase::changed, this, &HomePage::_afterDevicesLoaded);
    connect(&home->socketConnected, &ObservableBase::changed, this, &HomePage::_scheduleRedraw);
    connect(&home->ediErrorCounts, &ObservableBase::changed, this, &HomePage::_scheduleRedraw);
    connect(home, &HomeController::linkStatusChanged, this, &HomePage::_scheduleRedraw);
    connect(&home->serialPorts.statusTable(), &ObservableBase::changed, this, &HomePage::_scheduleRedraw);
    connect(&home->tcpLinks.statusTable(), &ObservableBase::changed, this, &HomePage::_scheduleRedraw);
    connect(&home->presence.statusTable(), &ObservableBase::changed, this, &HomePage::_scheduleRedraw);

    connect(home, &HomeController::ediErrorsRequested, this, &HomePage::_openEdiErrorsFromPopup);

    home->initState();
    if (EdiProgressPopup *popup = home->ediPopup())
        popup->trayRect = [source = trayRect]() -> std::optional<QRectF> { return source ? source() : std::nullopt; };
    _redraw();
}

HomePage::~HomePage()
{
    // An open error list goes first, while the page its closing wakes up is still whole.
    qDeleteAll(findChildren<EdiErrorsDialog *>(Qt::FindDirectChildrenOnly));
    // The controller outlives this part of the page by a moment: nothing of it may reach us.
    home->disconnect(this);
    home->dispose();
}

// --- Pieces -----------------------------------------------------------------------------------

QString HomePage::_printerTypeName(const QString &kind) { return DeviceKinds::label(kind); }

QString HomePage::_deviceIcon(const QString &kind) { return DeviceKinds::icon(kind); }

QString HomePage::_maskPassword(const QString &password)
{
    // One star per character, not per UTF-16 unit.
    return QString(password.toUcs4().size(), u'*');
}

QString HomePage::deviceName(const DeviceRecord &record) { return DeviceFields::displayName(record); }

QColor HomePage::_dotColor(const DeviceRecord &record) const
{
    return deviceStatus(*home, record).dot == DeviceDot::green ? green : red;
}

QString HomePage::_presenceLabel(const DeviceRecord &record) const
{
    return deviceStatus(*home, record).presence;
}

// --- Layout -----------------------------------------------------------------------------------

QWidget *HomePage::_buildTitleBar()
{
    auto *bar = new TitleBar(QString::fromUtf8(MyApp::title), this);

    addButton = new QToolButton(bar);
    addButton->setObjectName(u"addDevice"_s);
    addButton->setText(u"Add Device"_s);
    addButton->setToolTip(u"Add Device"_s);
    addButton->setIcon(MaterialIcons::icon(u"add_circle_outline"_s));
    addButton->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton->setPopupMode(QToolButton::InstantPopup);
    addButton->setAutoRaise(true);
    auto *menu = new QMenu(addButton);
    for (const QString &kind : DeviceKinds::keys()) {
        auto *entry = new QWidgetAction(menu);
        entry->setDefaultWidget(new DeviceMenuItem(MaterialIcons::icon(_deviceIcon(kind)), _printerTypeName(kind)));
        entry->setText(_printerTypeName(kind));
        entry->setData(kind);
        connect(entry, &QAction::triggered, this, [this, kind] { _onAddDevice(kind); });
        menu->addAction(entry);
    }
    addButton->setMenu(menu);
    if (!editorOpener) {
        addButton->setEnabled(false);
        addButton->setToolTip(u"Adding devices needs the device editor, which this build does not have yet"_s);
    }
    auto *scanButton = new QToolButton(bar);
    scanButton->setObjectName(u"scanSerialLines"_s);
    scanButton->setToolTip(u"Scan serial lines"_s);
    scanButton->setIcon(MaterialIcons::icon(u"search"_s));
    scanButton->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    scanButton->setAutoRaise(true);
    scanButton->setEnabled(addButton->isEnabled());
    connect(scanButton, &QToolButton::clicked, this, &HomePage::_scanForDevices);
    bar->addAction(scanButton);
    bar->addAction(addButton);

    auto *logout = new QToolButton(bar);
    logout->setObjectName(u"logout"_s);
    logout->setToolTip(u"Logout"_s);
    logout->setIcon(MaterialIcons::icon(u"logout"_s));
    logout->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    logout->setAutoRaise(true);
    connect(logout, &QToolButton::clicked, this, &HomePage::_logout);
    bar->addTrailingAction(logout);
    return bar;
}

QWidget *HomePage::_buildLeftPane()
{
    auto *pane = new QWidget(this);
    pane->setFixedWidth(leftPaneWidth);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(pane);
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
    layout->addWidget(divider(pane));

    list = new QListWidget(pane);
    list->setObjectName(u"deviceList"_s);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);
    list->setItemDelegate(new DeviceRowDelegate(list));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { selectDevice(item->data(SerialRole).toString()); });
    layout->addWidget(list, 1);
    return pane;
}

// --- Selection --------------------------------------------------------------------------------

void HomePage::selectDevice(const QString &serialId)
{
    selection.choose(serialId);
    _redraw();
}

std::optional<DeviceRecord> HomePage::_selectedDevice() const
{
    return selection.selectedOf(home->deviceList.value());
}

void HomePage::_afterDevicesLoaded()
{
    selection.afterLoad(home->deviceList.value());
    _scheduleRedraw();
}

// --- Drawing ----------------------------------------------------------------------------------

void HomePage::_scheduleRedraw()
{
    if (redrawQueued)
        return;
    redrawQueued = true;
    QTimer::singleShot(0, this, [this] {
        redrawQueued = false;
        _redraw();
    });
}

void HomePage::_redraw()
{
    const bool connected = home->socketConnected.value();
    wifiIcon->setPixmap(MaterialIcons::pixmap(connected ? u"wifi"_s : u"wifi_off"_s, 24, connected ? green : red));
    wifiIcon->setToolTip(connected ? u"Connected"_s : u"Not connected"_s);
    const QFontMetrics metrics(domainLine->font());
    const int room = leftPaneWidth - 80;
    domainLine->setText(metrics.elidedText(login.domain, Qt::ElideRight, room));
    domainLine->setToolTip(login.domain);
    accountLine->setText(metrics.elidedText(u"%1 / %2"_s.arg(login.username, _maskPassword(login.password)),
                                            Qt::ElideRight, room));
    _fillList();
    _buildDeviceDetail();
    Q_EMIT redrawn();
}

void HomePage::_fillList()
{
    const QList<DeviceRecord> &devices = home->deviceList.value();
    const int scroll = list->verticalScrollBar() ? list->verticalScrollBar()->value() : 0;
    while (list->count() > devices.size())
        delete list->takeItem(list->count() - 1);
    for (int i = 0; i < devices.size(); ++i) {
        const DeviceRecord &record = devices.at(i);
        QListWidgetItem *item = list->item(i);
        if (!item) {
            item = new QListWidgetItem;
            list->addItem(item);
        }
        item->setData(Qt::DisplayRole, deviceName(record));
        item->setData(Qt::DecorationRole, _deviceIcon(kindOf(record)));
        item->setData(SerialRole, serialOf(record));
        item->setData(DotColourRole, _dotColor(record));
        item->setData(SelectedRole, serialOf(record) == selection.selected());
        QStringList tip{_printerTypeName(kindOf(record)), _presenceLabel(record)};
        tip.removeAll(QString());
        item->setToolTip(tip.join(u'\n'));
    }
    if (list->verticalScrollBar())
        list->verticalScrollBar()->setValue(scroll);
}

HomePage::InfoRow HomePage::_infoRow(const QString &label, const QString &value)
{
    auto *name = new QLabel(u"<b>%1</b>"_s.arg(label.toHtmlEscaped()));
    name->setObjectName(u"infoLabel"_s);
    name->setContentsMargins(Metrics::rowPaddingX, Metrics::rowPaddingY, Metrics::labelGap / 2, Metrics::rowPaddingY);
    auto *text = new QLabel(value);
    text->setObjectName(u"infoValue"_s);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(Metrics::labelGap / 2, Metrics::rowPaddingY, Metrics::rowPaddingX, Metrics::rowPaddingY);
    // Long paths wrap instead of widening the pane.
    text->setMinimumWidth(40);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return {name, text};
}

HomePage::InfoRow HomePage::_infoRowDot(const QString &label, bool yes)
{
    const InfoRow plain = _infoRow(label, yes ? u"Yes"_s : u"No"_s);
    auto *value = new QWidget;
    auto *layout = new QHBoxLayout(value);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *text = static_cast<QLabel *>(plain.value);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    text->setContentsMargins(Metrics::labelGap / 2, Metrics::rowPaddingY, 8, Metrics::rowPaddingY);
    text->setParent(value);
    layout->addWidget(text);
    QLabel *dot = dotLabel(yes ? green : red, value);
    dot->setObjectName(u"infoDot"_s);
    dot->setProperty("yes", yes);
    layout->addWidget(dot);
    layout->addStretch(1);
    return {plain.label, value};
}

void HomePage::_buildDeviceDetail()
{
    auto *pane = new QWidget;
    pane->setObjectName(u"deviceDetail"_s);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(Metrics::pageMargin, Metrics::pageMargin - 4, Metrics::pageMargin, Metrics::pageMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    const std::optional<DeviceRecord> chosen = _selectedDevice();
    if (!chosen) {
        layout->addStretch(1);
        auto *hint = new QLabel(u"Select a device from the list."_s, pane);
        hint->setObjectName(u"selectHint"_s);
        hint->setAlignment(Qt::AlignCenter);
        layout->addWidget(hint);
        // An account without devices has nothing to select: the way forward is adding one.
        if (home->deviceList.value().isEmpty()) {
            auto *add = actionButton(u"Add Device"_s, u"add_circle_outline"_s, palette().color(QPalette::Highlight), pane);
            add->setObjectName(u"emptyAddDevice"_s);
            add->setEnabled(addButton->isEnabled());
            connect(add, &QPushButton::clicked, this, [this, add] {
                if (QMenu *menu = addButton->menu())
                    menu->popup(add->mapToGlobal(QPoint(0, add->height())));
            });
            layout->addWidget(add, 0, Qt::AlignHCenter);
        }
        layout->addStretch(1);
        detailScroll->setWidget(pane);
        detail = pane;
        return;
    }
    const DeviceRecord &record = *chosen;
    const QString kind = DeviceKinds::keyOf(record);
    const QString serialId = serialOf(record);

    auto *title = new QLabel(deviceName(record), pane);
    title->setObjectName(u"deviceTitle"_s);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(divider(pane));

    auto *row = new QHBoxLayout;
    row->setSpacing(Metrics::pageMargin);
    auto *pictureColumn = new QVBoxLayout;
    auto *gallery = new ImageGallery(pane);
    gallery->setObjectName(u"gallery"_s);
    gallery->setImages(ImageGallery::imagesOf(record.value(u"model_images"_s), record.value(u"model_image"_s)),
                       _deviceIcon(kind));
    pictureColumn->addWidget(gallery);
    if (present(record, u"model_name"_s)) {
        auto *model = new QLabel(record.value(u"model_name"_s).toString(), pane);
        model->setTextFormat(Qt::PlainText);
        QFont small = model->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        model->setFont(small);
        model->setAlignment(Qt::AlignCenter);
        pictureColumn->addWidget(model);
    }
    pictureColumn->addStretch(1);
    row->addLayout(pictureColumn);

    auto *box = new QFrame(pane);
    box->setObjectName(u"infoBox"_s);
    box->setStyleSheet(u"QFrame#infoBox { border: 1px solid %1; border-radius: %2px; background: %3; }"_s.arg(
        palette().color(QPalette::Mid).name(), QString::number(Metrics::cornerRadius + 2),
        palette().color(QPalette::Base).name()));
    // Labels in one column, values in the next, so that every value starts at the same place.
    auto *rows = new QGridLayout(box);
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    rows->setColumnStretch(1, 1);
    QList<InfoRow> entries;
    if (present(record, u"vendor"_s))
        entries.append(_infoRow(u"Manufacture:"_s, record.value(u"vendor"_s).toString().toUpper()));
    if (present(record, u"model_name"_s))
        entries.append(_infoRow(u"Model:"_s, record.value(u"model_name"_s).toString()));
    if (present(record, u"port"_s))
        entries.append(_infoRow(u"Port:"_s, record.value(u"port"_s).toString()));
    if (kind == u"edi") {
        entries.append(_infoRow(u"EDI Folder:"_s, record.value(u"raw_path"_s).toString()));
        entries.append(_infoRow(u"Bak Folder:"_s, record.value(u"archive_path"_s).toString()));
    }
    entries.append(_infoRow(u"Printer Type:"_s, _printerTypeName(kind)));
    entries.append(_infoRowDot(u"Active:"_s, DeviceFields::flag(record, u"is_active"_s)));
    const DeviceStatus status = deviceStatus(*home, record);
    if (status.connected)
        entries.append(_infoRowDot(u"Connected:"_s, *status.connected));
    if (status.target)
        entries.append(_infoRow(u"Target:"_s, status.targetText()));
    if (kind == u"edi" && home->edi()) {
        if (!status.lastEdi) {
            entries.append(_infoRow(u"Last file:"_s, u"none yet"_s));
        } else {
            const EdiLastResult &last = *status.lastEdi;
            entries.append(_infoRow(u"Last file:"_s, u"%1 at %2"_s.arg(last.file, last.at.toString(u"HH:mm:ss"_s))));
            entries.append(_infoRowDot(u"Sent:"_s, last.ok));
            if (!last.ok)
                entries.append(_infoRow(u"Reason:"_s, last.message));
        }
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0)
            rows->addWidget(divider(box), 2 * i - 1, 0, 1, 2);
        entries.at(i).label->setParent(box);
        entries.at(i).value->setParent(box);
        rows->addWidget(entries.at(i).label, 2 * i, 0, Qt::AlignTop | Qt::AlignLeft);
        rows->addWidget(entries.at(i).value, 2 * i, 1, Qt::AlignTop);
    }
    row->addWidget(box, 1, Qt::AlignTop);
    layout->addLayout(row);
    layout->addWidget(divider(pane));

    auto *actions = new QHBoxLayout;
    actions->setSpacing(Metrics::buttonGap);
    actions->addStretch(1);
    if (DeviceKinds::isFiscal(kind)) {
        auto *print = actionButton(u"Test print"_s, u"receipt_long"_s, QColor(), pane);
        print->setObjectName(u"testPrint"_s);
        connect(print, &QPushButton::clicked, this, [this, record] {
            QCoro::Task<> task = _testPrint(record);
            Q_UNUSED(task);
        });
        actions->addWidget(print);
        auto *info = actionButton(u"Device info"_s, u"info"_s, QColor(), pane);
        info->setObjectName(u"deviceInfo"_s);
        connect(info, &QPushButton::clicked, this, [this, record] {
            QCoro::Task<> task = _getDeviceInfo(record);
            Q_UNUSED(task);
        });
        actions->addWidget(info);
    }
    const int ediErrors = home->ediErrorCounts.value().value(serialId, 0);
    if (kind == u"edi" && ediErrors > 0) {
        auto *errors = actionButton(u"Errors (%1)"_s.arg(ediErrors), u"error"_s, QColor(), pane);
        errors->setObjectName(u"ediErrors"_s);
        // Outlined in red while files of the folder are still failing.
        const bool failing = home->edi() && home->edi()->failingFiles(serialId) >= 1;
        errors->setProperty("failing", failing);
        if (failing)
            errors->setStyleSheet(u"QPushButton { border-color: %1; }"_s.arg(red.name()));
        connect(errors, &QPushButton::clicked, this, [this, record] {
            QCoro::Task<> task = _openEdiErrors(record);
            Q_UNUSED(task);
        });
        actions->addWidget(errors);
    }
    auto *edit = actionButton(u"Edit"_s, u"edit"_s, palette().color(QPalette::Highlight), pane);
    edit->setObjectName(u"edit"_s);
    if (!editorOpener) {
        edit->setEnabled(false);
        edit->setToolTip(u"Editing devices needs the device editor, which this build does not have yet"_s);
    }
    connect(edit, &QPushButton::clicked, this, [this, record] { _onEditDevice(record); });
    actions->addWidget(edit);
    auto *remove = actionButton(u"Delete"_s, u"delete"_s, red, pane);
    remove->setObjectName(u"delete"_s);
    connect(remove, &QPushButton::clicked, this, [this, record] { _onDeleteDevice(record); });
    actions->addWidget(remove);
    actions->addStretch(1);
    layout->addLayout(actions);
    layout->addStretch(1);

    detailScroll->setWidget(pane);
    detail = pane;
}

// --- Actions ----------------------------------------------------------------------------------

QCoro::Task<> HomePage::_testPrint(DeviceRecord record)
{
    const QString serialId = serialOf(record);
    const QPointer<HomePage> self(this);
    QCoro::Task<CommandResult> run = home->testPrint(serialId);
    const CommandResult result = co_await run;
    if (!self)
        co_return;
    const QString status = result.value(u"status"_s).toString();
    const QString name = namedOr(record, serialId);
    if (MyApp *app = MyApp::of(this))
        app->showSnackBar(u"%1: %2"_s.arg(name, status), status == u"OK" ? green : red);
}

QCoro::Task<> HomePage::_getDeviceInfo(DeviceRecord record)
{
    const QString serialId = serialOf(record);
    const QString name = namedOr(record, serialId);
    auto *progress = new ProgressDialog(u"Device Info"_s, u"Device Info"_s, this);
    progress->setObjectName(u"deviceInfoProgress"_s);
    progress->open();
    const QPointer<ProgressDialog> progressGuard(progress);

    const QPointer<HomePage> self(this);
    QCoro::Task<CommandResult> run = home->deviceInfo(serialId);
    const CommandResult result = co_await run;
    if (progressGuard)
        progressGuard->finish();
    if (!self)
        co_return;

    deviceInfoDialog(this, name, DeviceInfoAnswer::text(result))->open();
}

QDialog *HomePage::deviceInfoDialog(QWidget *parent, const QString &name, const QString &text)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(u"deviceInfoResult"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(u"Device Info: %1"_s.arg(name));
    dialog->resize(560, 360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    layout->addLayout(dialogHeading(u"info"_s, dialog->windowTitle(), dialog));
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName(u"deviceInfoText"_s);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    view->setFont(mono);
    view->setPlainText(text.isEmpty() ? u"(no response)"_s : text);
    layout->addWidget(view);
    auto *close = new QPushButton(u"Close"_s, dialog);
    close->setObjectName(u"close"_s);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}

void HomePage::_onDeleteDevice(const DeviceRecord &record)
{
    const QString name = namedOr(record, u"this device"_s);
    QDialog *dialog = confirmationDialog(this, u"Delete Device"_s, u"delete"_s, u"Remove \"%1\"?"_s.arg(name), u"Delete"_s,
                                   red);
    dialog->setObjectName(u"deleteConfirmation"_s);
    connect(dialog, &QDialog::accepted, this, [this, record] {
        QCoro::Task<> task = _delete(record);
        Q_UNUSED(task);
    });
    dialog->open();
}

QCoro::Task<> HomePage::_delete(DeviceRecord record)
{
    if (serialOf(record) == selection.selected())
        selection.clear();
    const QPointer<HomePage> self(this);
    QCoro::Task<std::optional<QString>> removal = home->deleteDevice(record);
    const std::optional<QString> failure = co_await removal;
    if (!self)
        co_return;
    if (failure)
        if (MyApp *app = MyApp::of(this))
            app->showSnackBar(u"Could not delete the device: %1"_s.arg(*failure), red);
    _scheduleRedraw();
}

void HomePage::_logout()
{
    QDialog *dialog = confirmationDialog(this, u"Logout"_s, u"logout"_s, u"Disconnect and return to the login screen?"_s,
                                   u"Logout"_s, red);
    dialog->setObjectName(u"logoutConfirmation"_s);
    connect(dialog, &QDialog::accepted, this, [this] {
        QCoro::Task<> task = _logoutConfirmed();
        Q_UNUSED(task);
    });
    dialog->open();
}

QCoro::Task<> HomePage::_logoutConfirmed()
{
    const QPointer<HomePage> self(this);
    QCoro::Task<> leaving = home->logout();
    co_await leaving;
    if (!self)
        co_return;
    // The login screen takes the window's place; this screen (and its services) goes with it.
    openLoginScreen(MyApp::of(this), credentials);
}

QCoro::Task<> HomePage::_openEdiErrors(DeviceRecord record)
{
    EdiFolderWatcher *watcher = home->edi();
    if (!watcher)
        co_return;
    const QString serialId = serialOf(record);
    const QString rawName = record.value(u"raw_name"_s).toString().trimmed();
    const QString folder = record.value(u"raw_path"_s).toString().trimmed();
    EdiErrorsSource source;
    source.deviceName = rawName.isEmpty() ? u"EDI Folder"_s : rawName;
    source.root = DeviceFieldRules::normalisedFolder(folder);
    const QPointer<HomeController> controller(home);
    const QPointer<EdiFolderWatcher> edi(watcher);
    source.loadRows = [controller, serialId] {
        if (!controller)
            throw std::runtime_error("the account is signed out");
        return controller->db.loadEdiErrors(serialId);
    };
    source.failingFiles = [edi, serialId] { return edi ? edi->failingFiles(serialId) : 0; };
    source.nextAttempt = [edi](const QString &path) { return edi ? edi->nextAttempt(path) : std::nullopt; };
    source.retryNow = [edi, serialId]() -> QCoro::Task<void> {
        if (!edi)
            throw std::runtime_error("the EDI watcher is gone");
        return edi->retryNow(serialId);
    };
    const QPointer<HomePage> self(this);
    QCoro::Task<void> shown = showEdiErrorsDialog(this, std::move(source));
    co_await shown;
    if (self)
        self->_scheduleRedraw(); // error counts and states are fresh again
}

void HomePage::_openEdiErrorsFromPopup(const QString &serialId)
{
    // The main window may be hidden (the bridge lives in the tray): it comes back with its
    // taskbar entry and the focus.
    if (QWidget *top = window()) {
        top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
        top->show();
        top->raise();
        top->activateWindow();
    }
    selectDevice(serialId);
    if (const std::optional<DeviceRecord> record = _selectedDevice()) {
        QCoro::Task<> task = _openEdiErrors(*record);
        Q_UNUSED(task);
    }
}

void HomePage::_onAddDevice(const QString &kind, const std::optional<QVariantMap> &preset)
{
    _openEditor(kind, std::nullopt, preset);
}

void HomePage::_onEditDevice(const DeviceRecord &record) { _openEditor(kindOf(record), record); }

void HomePage::_openEditor(const QString &kind, const std::optional<DeviceRecord> &record,
                           const std::optional<QVariantMap> &preset)
{
    if (!editorOpener)
        return;
    // Saving within the account already hands the device to the services; the screen follows
    // the controller's device list.
    editorOpener(this, kind, record, preset, {});
}

void HomePage::_scanForDevices()
{
    const HomeController::LineScanLines scan = home->lineScanLines();
    const QPointer<HomePage> self(this);
    const std::optional<ProbeResult> picked = showLineScanDialog(this, scan.lines, scan.used);
    if (!self || !picked)
        return;
    if (const std::optional<QVariantMap> preset = picked->toDevicePreset())
        _onAddDevice(DeviceFields::deviceType(*preset), preset);
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (firstShow) {
        firstShow = false;
        // After the first frame: the window's size then follows the screen's pixel density.
        QTimer::singleShot(0, this, &HomePage::_adjustWindowForDpi);
    }
}

void HomePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Icons and dots follow the theme's colours.
    if (event->type() == QEvent::PaletteChange && list)
        _scheduleRedraw();
}

void HomePage::_adjustWindowForDpi()
{
    QWidget *top = window();
    if (!top || !top->windowHandle())
        return;
    const qreal ratio = top->windowHandle()->devicePixelRatio();
    if (ratio <= 1.0)
        return;
    top->resize(int(1280 / ratio), int(800 / ratio));
    if (QScreen *screen = top->screen()) {
        const QRect area = screen->availableGeometry();
        top->move(area.center() - QPoint(top->width() / 2, top->height() / 2));
    }
}
