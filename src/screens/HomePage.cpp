#include "screens/HomePage.h"

#include "edi/EdiFolderWatcher.h"
#include "executor/FiscalSimulator.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "screens/AppFooter.h"
#include "screens/DeviceCommands.h"
#include "screens/DeviceDetailPane.h"
#include "screens/DeviceListPane.h"
#include "screens/DeviceMenuItem.h"
#include "screens/EdiErrorsDialog.h"
#include "screens/LineScanDialog.h"
#include "screens/ScreenNavigation.h"
#include "screens/TitleBar.h"
#include "account/DeviceStatus.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "ui/ConfirmationDialog.h"
#include "ui/Divider.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/Theme.h"
#include "ui/ThemeWidgets.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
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
    commands = new DeviceCommands(*home, this);
    connect(commands, &DeviceCommands::changed, this, &HomePage::_scheduleRedraw);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());
    // The small crossed-out icon alone is easily missed: a lost service link is said in words.
    serviceBanner = new QLabel(u"Not connected to the service — retrying"_s, this);
    serviceBanner->setObjectName(u"serviceBanner"_s);
    serviceBanner->setAlignment(Qt::AlignCenter);
    serviceBanner->setContentsMargins(Metrics::rowPaddingX, 6, Metrics::rowPaddingX, 6);
    serviceBanner->hide();
    layout->addWidget(serviceBanner);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    listPane = new DeviceListPane(login, this);
    connect(listPane, &DeviceListPane::deviceChosen, this, &HomePage::selectDevice);
    body->addWidget(listPane);
    body->addWidget(divider(this, Qt::Vertical));
    detailScroll = new QScrollArea(this);
    detailScroll->setWidgetResizable(true);
    detailScroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from the list straight to the device's controls.
    detailScroll->setFocusPolicy(Qt::NoFocus);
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

QListWidget *HomePage::deviceListWidget() const { return listPane->listWidget(); }

QLabel *HomePage::accountLabel() const { return listPane->accountLabel(); }

QLabel *HomePage::connectionIcon() const { return listPane->connectionIcon(); }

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
        entry->setDefaultWidget(new DeviceMenuItem(MaterialIcons::icon(DeviceKinds::icon(kind)), DeviceKinds::label(kind)));
        entry->setText(DeviceKinds::label(kind));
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
    const ErrorColours colours = themeErrorColours(themeModeNotifier().value());
    const QString bannerStyle = u"QLabel#serviceBanner { background: %1; color: %2; }"_s.arg(
        colours.container.name(), colours.onContainer.name());
    if (serviceBanner->styleSheet() != bannerStyle) // only after a change of theme
        serviceBanner->setStyleSheet(bannerStyle);
    serviceBanner->setVisible(!home->socketConnected.value());
    _fillList();
    _buildDeviceDetail();
    Q_EMIT redrawn();
}

void HomePage::_fillList()
{
    QList<DeviceListPane::Row> rows;
    for (const DeviceRecord &record : home->deviceList.value()) {
        const QString kind = kindOf(record);
        QStringList tip{DeviceKinds::label(kind), _presenceLabel(record)};
        tip.removeAll(QString());
        rows.append({serialOf(record), DeviceFields::displayName(record), DeviceKinds::icon(kind), _dotColor(record),
                     tip.join(u'\n')});
    }
    listPane->showState(home->socketConnected.value(), rows, selection.selected());
}

void HomePage::_buildDeviceDetail()
{
    const std::optional<DeviceRecord> chosen = _selectedDevice();
    DeviceDetailPane::Options options;
    options.canEdit = addButton->isEnabled();
    if (chosen) {
        const QString serialId = serialOf(*chosen);
        options.printing = commands->isRunning(serialId, DeviceCommands::Command::testPrint);
        options.readingInfo = commands->isRunning(serialId, DeviceCommands::Command::deviceInfo);
        options.lastFailure = commands->lastFailure(serialId);
    }
    auto *pane = new DeviceDetailPane(*home, chosen, options, this);
    connect(pane, &DeviceDetailPane::testPrintRequested, this, [this](const DeviceRecord &record) {
        QCoro::Task<> task = commands->testPrint(record);
        Q_UNUSED(task);
    });
    connect(pane, &DeviceDetailPane::deviceInfoRequested, this, [this](const DeviceRecord &record) {
        QCoro::Task<> task = commands->deviceInfo(record);
        Q_UNUSED(task);
    });
    connect(pane, &DeviceDetailPane::ediErrorsRequested, this, [this](const DeviceRecord &record) {
        QCoro::Task<> task = _openEdiErrors(record);
        Q_UNUSED(task);
    });
    connect(pane, &DeviceDetailPane::editRequested, this, &HomePage::_onEditDevice);
    connect(pane, &DeviceDetailPane::deleteRequested, this, &HomePage::_onDeleteDevice);
    connect(pane, &DeviceDetailPane::addDeviceRequested, this, [this](QWidget *anchor) {
        if (QMenu *menu = addButton->menu())
            menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    });
    detailScroll->setWidget(pane);
    detail = pane;
    // A pane made anew would join the end of the Tab order; it belongs after the list, in the
    // order its controls are read.
    QWidget *previous = listPane->listWidget();
    for (QWidget *control : pane->findChildren<QWidget *>()) {
        if ((control->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

// --- Actions ----------------------------------------------------------------------------------

void HomePage::_onDeleteDevice(const DeviceRecord &record)
{
    const QString name = DeviceCommands::nameOr(record, u"this device"_s);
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
    QCoro::Task<std::optional<QString>> removal = home->deviceActions.deleteDevice(record);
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
    // Shown, not remembered: the next start opens on the device the user last chose.
    selection.select(serialId);
    _redraw();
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
    // the controller's device list. A device just added is shown at once (not remembered: only
    // the user's choice of a row is).
    std::function<void(const DeviceRecord &)> onSaved;
    if (!record)
        onSaved = [self = QPointer<HomePage>(this)](const DeviceRecord &saved) {
            if (!self)
                return;
            self->selection.select(serialOf(saved));
            self->_scheduleRedraw();
        };
    editorOpener(this, kind, record, preset, std::move(onSaved));
}

void HomePage::_scanForDevices()
{
    const DeviceActions::LineScanLines scan = home->deviceActions.lineScanLines();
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
        // The keyboard starts on the list, where the arrow keys choose a device.
        listPane->listWidget()->setFocus(Qt::OtherFocusReason);
        // After the first frame: the window's size then follows the screen's pixel density.
        QTimer::singleShot(0, this, &HomePage::_adjustWindowForDpi);
    }
}

void HomePage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Icons and dots follow the theme's colours.
    if (event->type() == QEvent::PaletteChange && listPane)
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
