#include "screens/AddDevicePage.h"

#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"
#include "catalogue/CatalogueClient.h"
#include "executor/SerialExecutor.h"
#include "links/MacBluetoothRfcomm.h"
#include "links/SerialPortScanner.h"
#include "links/TcpSerialManager.h"
#include "platform/FolderPicker.h"
#include "platform/PrinterService.h"
#include "platform/Seam.h"
#include "screens/ActiveSwitch.h"
#include "screens/AppFooter.h"
#include "ui/BusyIndicator.h"
#include "screens/HomePage.h"
#include "screens/NetworkScanDialog.h"
#include "screens/TitleBar.h"
#include "server/SocketService.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <exception>

using namespace Qt::StringLiterals;

const QList<int> AddDevicePage::baudRates{110,  300,   600,   1200,  2400,  4800,  9600,
                                          14400, 19200, 28800, 38400, 56000, 57600, 115200};
const QList<int> AddDevicePage::dataBitChoices{4, 5, 6, 7, 8};
const QStringList AddDevicePage::parityChoices{u"Even"_s, u"Odd"_s, u"None"_s, u"Mark"_s, u"Space"_s};
const QStringList AddDevicePage::stopBitChoices{u"1"_s, u"1.5"_s, u"2"_s};

namespace {

const QString kSerial = u"serial"_s;
const QString kPos = u"pos"_s;

bool isFiscalType(const QString &type)
{
    return type == kSerial || type == kPos;
}

// The first of `keys` that the map holds with a value.
QVariant firstPresent(const QVariantMap &map, std::initializer_list<const char16_t *> keys)
{
    for (const char16_t *key : keys) {
        const QVariant value = map.value(QString::fromUtf16(key));
        if (value.isValid() && !value.isNull())
            return value;
    }
    return {};
}

bool isTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *smallPrint(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

QLineEdit *textField(const QString &objectName, const QString &hint, const QString &text, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(34);
    return field;
}

// A whole number from 1 to 65535, as typed.
std::optional<int> tcpPort(const QString &text)
{
    static const QRegularExpression digits(u"^[0-9]+$"_s);
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int port = trimmed.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// One entry of the port menu: a check mark for the chosen port, its label, and a "new" badge.
class PortMenuRow : public QWidget
{
public:
    PortMenuRow(const QString &label, bool checked, bool isNew, QWidgetAction *action)
        : action(action)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 12, 6);
        auto *check = new QLabel(checked ? u"✓"_s : QString(), this);
        check->setObjectName(u"portCheck"_s);
        check->setFixedWidth(16);
        auto *name = new QLabel(label, this);
        name->setObjectName(u"portLabel"_s);
        auto *badge = new QLabel(u"new"_s, this);
        badge->setObjectName(u"newBadge"_s);
        badge->setStyleSheet(u"QLabel { background: #2e7d32; color: white; border-radius: 6px; padding: 0 5px; }"_s);
        QFont small = badge->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        badge->setFont(small);
        badge->setVisible(isNew);
        layout->addWidget(check);
        layout->addWidget(name, 1);
        layout->addWidget(badge);
        setAttribute(Qt::WA_Hover);
        setAutoFillBackground(true);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            action->trigger();
    }
    void enterEvent(QEnterEvent *) override { setBackgroundRole(QPalette::Highlight); setForegroundRole(QPalette::HighlightedText); }
    void leaveEvent(QEvent *) override { setBackgroundRole(QPalette::Window); setForegroundRole(QPalette::WindowText); }

private:
    QWidgetAction *action;
};

} // namespace

QString AddDevicePage::kindName(const QString &deviceType)
{
    static const QHash<QString, QString> names{
        {u"serial"_s, u"Fiscal Printer"_s}, {u"pos"_s, u"Pay Terminal"_s},  {u"parallel"_s, u"Shared Printer"_s},
        {u"local"_s, u"Local Printer"_s},   {u"path"_s, u"Local Path"_s},   {u"share"_s, u"Shared Folder"_s},
        {u"edi"_s, u"EDI Folder"_s}};
    return names.value(deviceType, u"Device"_s);
}

QVariantMap AddDevicePage::startSettings(const QString &deviceType, const std::optional<DeviceRecord> &device,
                                         const std::optional<QVariantMap> &preset)
{
    if (device)
        return *device;
    QVariantMap settings{{u"is_active"_s, true}};
    if (isFiscalType(deviceType)) {
        settings.insert(u"dataBits"_s, 8);
        settings.insert(u"stopBits"_s, u"1"_s);
        settings.insert(u"baudRate"_s, 115200);
        settings.insert(u"parity"_s, u"None"_s);
        if (deviceType == kSerial)
            settings.insert(u"datecsX"_s, false);
    }
    if (preset) {
        static const QStringList startKeys{u"datecs_x"_s,  u"datecsX"_s,   u"X"_s,        u"manual_port"_s,
                                           u"baud_rate"_s, u"baudRate"_s,  u"data_bits"_s, u"dataBits"_s,
                                           u"parity"_s,    u"stop_bits"_s, u"stopBits"_s, u"is_active"_s};
        for (const QString &key : startKeys) {
            if (preset->contains(key))
                settings.insert(key, preset->value(key));
        }
    }
    return settings;
}

AddDevicePage::AddDevicePage(const QString &deviceType, DatabaseService store, QPointer<SocketService> socket,
                             std::optional<DeviceRecord> device, std::optional<QVariantMap> preset, QWidget *parent)
    : AddDevicePage(deviceType, std::move(store), std::move(socket), std::move(device), std::move(preset), Timings{},
                    parent)
{
}

AddDevicePage::AddDevicePage(const QString &deviceType, DatabaseService store, QPointer<SocketService> socket,
                             std::optional<DeviceRecord> device, std::optional<QVariantMap> preset, Timings timings,
                             QWidget *parent)
    : AddDevicePage(deviceType, DeviceEditing(std::move(store), std::move(socket)), std::move(device), std::move(preset),
                    timings, parent)
{
}

AddDevicePage::AddDevicePage(const QString &deviceType, DeviceEditing editing, std::optional<DeviceRecord> device,
                             std::optional<QVariantMap> preset, Timings timings, QWidget *parent)
    : QWidget(parent), type(deviceType), editing(std::move(editing)),
      editedDevice(std::move(device)), preset(std::move(preset)), timings(timings),
      portWatchTimer(new QTimer(this)), spinnerTimer(new QTimer(this))
{
    setObjectName(u"addDevicePage"_s);
    clock.start();

    const QVariantMap start = startSettings(type, editedDevice, this->preset);
    const DeviceRecord stored = editedDevice.value_or(DeviceRecord());
    const QVariantMap found = this->preset.value_or(QVariantMap());

    vendorKey = DeviceFields::text(stored, u"vendor"_s);
    if (vendorKey.isEmpty())
        vendorKey = DeviceFields::text(found, u"vendor"_s);
    model = {DeviceFields::text(stored, u"model_id"_s), DeviceFields::text(stored, u"model_name"_s),
             DeviceFields::text(stored, u"model_image"_s), DeviceFields::text(stored, u"model_images"_s)};
    datecsX = isTrue(firstPresent(start, {u"datecs_x", u"datecsX", u"X"}));
    manualPort = isTrue(start.value(u"manual_port"_s));
    if (!manualPort) {
        portChoice = DeviceFields::text(stored, u"port"_s);
        if (portChoice.isEmpty())
            portChoice = DeviceFields::text(found, u"port"_s);
    }
    const std::optional<TcpSerialManager::Target> target =
        editedDevice ? TcpSerialManager::parseTarget(stored.value(u"raw_path"_s)) : std::nullopt;
    networkMode = isFiscalType(type) && target.has_value();
    const QVariant active = start.value(u"is_active"_s);
    const bool activeStart = !active.isValid() || active.isNull() || isTrue(active);
    if (type == u"local")
        osPrinter = DeviceFields::text(stored, u"raw_path"_s);

    auto *titleBar = new TitleBar((isEditing() ? u"Edit %1"_s : u"Add %1"_s).arg(kindName(type)), this);
    titleBar->setObjectName(u"titleBar"_s);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"formScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    auto *canvasLayout = new QHBoxLayout(canvas);
    auto *column = new QWidget(canvas);
    column->setObjectName(u"formColumn"_s);
    column->setMaximumWidth(columnWidth);
    canvasLayout->addStretch(1);
    canvasLayout->addWidget(column, 100);
    canvasLayout->addStretch(1);
    _buildForm(column);
    scroll->setWidget(canvas);

    // Start texts of the fields.
    if (printerNameField)
        printerNameField->setText(DeviceFields::text(stored, u"printer_name"_s));
    if (rawNameField)
        rawNameField->setText(DeviceFields::text(stored, u"raw_name"_s));
    if (rawPathField)
        rawPathField->setText(DeviceFields::text(stored, u"raw_path"_s));
    if (archivePathField)
        archivePathField->setText(DeviceFields::text(stored, u"archive_path"_s));
    if (manualPortField)
        manualPortField->setText(DeviceFields::text(stored, u"port"_s));
    if (addressField) {
        addressField->setText(target ? target->host : QString());
        networkPortField->setText(target ? QString::number(target->port) : u"4999"_s);
    }
    if (baudCombo) {
        baudCombo->setCurrentIndex(baudCombo->findData(firstPresent(start, {u"baud_rate", u"baudRate"}).toInt()));
        dataBitsCombo->setCurrentIndex(
            dataBitsCombo->findData(firstPresent(start, {u"data_bits", u"dataBits"}).toInt()));
        parityCombo->setCurrentIndex(parityCombo->findData(start.value(u"parity"_s).toString()));
        stopBitsCombo->setCurrentIndex(
            stopBitsCombo->findData(firstPresent(start, {u"stop_bits", u"stopBits"}).toString()));
    }
    activeSwitch->setValue(activeStart);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(scroll, 1);
    layout->addWidget(new AppFooter(this));

    spinnerTimer->setInterval(40);
    connect(spinnerTimer, &QTimer::timeout, this, &AddDevicePage::_turnSpinner);
    portWatchTimer->setInterval(timings.portWatch);
    connect(portWatchTimer, &QTimer::timeout, this, &AddDevicePage::_watchPorts);
    connect(&themeModeNotifier(), &ObservableBase::changed, this, [this] {
        _applyColours();
        _render();
    });

    _applyColours();
    _renderModelField();
    _render();

    // What the page does on opening runs once it is in place.
    QTimer::singleShot(0, this, [this] {
        if (type == u"local")
            _loadPrinters();
        if (isFiscalType(type)) {
            _scanPorts();
            portWatchTimer->start();
            _fetchModels();
        }
        opened = true;
    });
}

AddDevicePage::~AddDevicePage() = default;

AddDevicePage *AddDevicePage::open(QWidget *over, const QString &deviceType, DeviceEditing editing,
                                   std::optional<DeviceRecord> device, std::optional<QVariantMap> preset,
                                   std::function<void(const DeviceRecord &)> onSaved)
{
    MyApp *app = MyApp::of(over);
    if (!app)
        return nullptr;
    auto *page = new AddDevicePage(deviceType, std::move(editing), std::move(device), std::move(preset), Timings{});
    if (onSaved)
        connect(page, &AddDevicePage::saved, over, [onSaved = std::move(onSaved)](const DeviceRecord &record) {
            onSaved(record);
        });
    app->push(page);
    return page;
}

void AddDevicePage::openFromHome(HomePage *home, const QString &deviceType, const std::optional<DeviceRecord> &device,
                                 std::function<void(const DeviceRecord &)> onSaved)
{
    HomeController *controller = home->controller();
    open(home, deviceType, DeviceEditing(controller), device, std::nullopt, std::move(onSaved));
}

QLabel *AddDevicePage::_message(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->hide();
    messages.append(label);
    return label;
}

void AddDevicePage::_buildForm(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(6);

    errorBox = new QFrame(column);
    errorBox->setObjectName(u"errorBox"_s);
    auto *errorLayout = new QHBoxLayout(errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    auto *errorIcon = new QLabel(errorBox);
    errorIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(20, 20));
    errorLabel = new QLabel(errorBox);
    errorLabel->setObjectName(u"errorText"_s);
    errorLabel->setWordWrap(true);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorLabel, 1);
    layout->addWidget(errorBox);

    if (isFiscalType(type))
        _buildFiscalFields(column, layout);
    else
        _buildTargetFields(column, layout);

    layout->addSpacing(8);
    activeSwitch = new _ActiveSwitch(true, nullptr, column);
    layout->addWidget(activeSwitch);
    layout->addSpacing(8);

    auto *buttons = new QHBoxLayout;
    saveButton = new QPushButton(u"Save"_s, column);
    saveButton->setObjectName(u"saveButton"_s);
    saveButton->setMinimumHeight(40);
    saveButton->setDefault(true);
    cancelButton = new QPushButton(u"Cancel"_s, column);
    cancelButton->setObjectName(u"cancelButton"_s);
    cancelButton->setMinimumHeight(40);
    buttons->addWidget(saveButton, 1);
    buttons->addWidget(cancelButton, 1);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (!saving)
            _save();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        if (!saving)
            _close(std::nullopt);
    });
}

void AddDevicePage::_buildFiscalFields(QWidget *column, QVBoxLayout *layout)
{
    // Vendor and model side by side.
    auto *catalogueRow = new QGridLayout;
    catalogueRow->setHorizontalSpacing(12);
    catalogueRow->addWidget(caption(u"Manufacture"_s, column), 0, 0);
    catalogueRow->addWidget(caption(u"Manufacture Model"_s, column), 0, 1);
    vendorCombo = new QComboBox(column);
    vendorCombo->setObjectName(u"vendorCombo"_s);
    vendorCombo->setMinimumHeight(34);
    vendorCombo->setPlaceholderText(u"Please choose a manufacture"_s);
    for (const VendorChoice &vendor : ModelCatalogue::vendorsFor(type))
        vendorCombo->addItem(vendor.label, vendor.key);
    catalogueRow->addWidget(vendorCombo, 1, 0);

    auto *modelRow = new QHBoxLayout;
    modelField = textField(u"modelField"_s, QString(), QString(), column);
    modelList = new QStandardItemModel(this);
    modelCompleter = new QCompleter(modelList, this);
    modelCompleter->setObjectName(u"modelCompleter"_s);
    modelCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    modelCompleter->setFilterMode(Qt::MatchContains);
    modelCompleter->setCompletionMode(QCompleter::PopupCompletion);
    modelCompleter->setMaxVisibleItems(10);
    modelField->setCompleter(modelCompleter);
    modelField->installEventFilter(this);
    modelClear = new QPushButton(u"Clear"_s, column);
    modelClear->setObjectName(u"modelClearButton"_s);
    modelRow->addWidget(modelField, 1);
    modelRow->addWidget(modelClear);
    catalogueRow->addLayout(modelRow, 1, 1);
    catalogueRow->setColumnStretch(0, 1);
    catalogueRow->setColumnStretch(1, 1);
    layout->addLayout(catalogueRow);
    layout->addSpacing(8);

    connect(vendorCombo, &QComboBox::activated, this, [this](int index) {
        _chooseVendor(vendorCombo->itemData(index).toString());
    });
    connect(modelCompleter, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) {
                const QString id = index.data(Qt::UserRole).toString();
                for (const CatalogueEntry &entry : catalogueTable.value(vendorKey)) {
                    if (entry.id == id) {
                        _chooseModel(entry);
                        return;
                    }
                }
            });
    connect(modelField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // An empty field offers every model of the vendor.
        if (text.isEmpty()) {
            modelCompleter->setCompletionPrefix(QString());
            modelCompleter->complete();
        }
        _render();
    });
    connect(modelClear, &QPushButton::clicked, this, &AddDevicePage::_clearModel);

    // Name.
    layout->addWidget(caption(u"Printer Name"_s, column));
    printerNameField = textField(u"printerNameField"_s, u"Some name for the printer"_s, QString(), column);
    layout->addWidget(printerNameField);
    printerNameError = _message(u"printerNameError"_s, column);
    layout->addWidget(printerNameError);

    if (type == kSerial) {
        datecsXCheck = new QCheckBox(u"Datecs X Series"_s, column);
        datecsXCheck->setObjectName(u"datecsXCheck"_s);
        layout->addWidget(datecsXCheck);
        connect(datecsXCheck, &QCheckBox::toggled, this, [this](bool on) { datecsX = on; });
    }
    layout->addSpacing(8);

    // Serial port or network.
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    serialModeButton = new QPushButton(u"Serial port"_s, column);
    serialModeButton->setObjectName(u"serialModeButton"_s);
    networkModeButton = new QPushButton(u"Network"_s, column);
    networkModeButton->setObjectName(u"networkModeButton"_s);
    auto *modes = new QButtonGroup(this);
    for (QPushButton *button : {serialModeButton, networkModeButton}) {
        button->setCheckable(true);
        button->setMinimumHeight(32);
        modes->addButton(button);
        modeRow->addWidget(button, 1);
    }
    layout->addLayout(modeRow);
    connect(serialModeButton, &QPushButton::clicked, this, [this] {
        networkMode = false;
        _render();
    });
    connect(networkModeButton, &QPushButton::clicked, this, [this] {
        networkMode = true;
        _render();
    });

    networkBox = new QWidget(column);
    networkBox->setObjectName(u"networkBox"_s);
    auto *networkLayout = new QGridLayout(networkBox);
    networkLayout->setContentsMargins(0, 4, 0, 0);
    networkLayout->addWidget(caption(u"Address"_s, networkBox), 0, 0);
    networkLayout->addWidget(caption(u"Port"_s, networkBox), 0, 1);
    addressField = textField(u"addressField"_s, u"192.168.1.50"_s, QString(), networkBox);
    networkPortField = textField(u"networkPortField"_s, QString(), QString(), networkBox);
    networkPortField->setInputMethodHints(Qt::ImhDigitsOnly);
    networkPortField->setMaximumWidth(110);
    scanNetworkButton = new QPushButton(u"Scan network"_s, networkBox);
    scanNetworkButton->setObjectName(u"scanNetworkButton"_s);
    scanNetworkButton->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    networkLayout->addWidget(addressField, 1, 0);
    networkLayout->addWidget(networkPortField, 1, 1);
    networkLayout->addWidget(scanNetworkButton, 1, 2);
    addressError = _message(u"addressError"_s, networkBox);
    networkPortError = _message(u"networkPortError"_s, networkBox);
    networkLayout->addWidget(addressError, 2, 0);
    networkLayout->addWidget(networkPortError, 2, 1);
    networkLayout->addWidget(
        smallPrint(u"Datecs LAN / WLAN modules answer on 9100 and tunnel the same protocol, so the manufacturer and X "
                   u"series settings above still apply. Give the device a fixed address or a DHCP reservation — a "
                   u"changing address stops working silently."_s,
                   u"networkNote"_s, networkBox),
        3, 0, 1, 3);
    networkLayout->setColumnStretch(0, 1);
    layout->addWidget(networkBox);
    connect(scanNetworkButton, &QPushButton::clicked, this, &AddDevicePage::_scanNetwork);

    serialBox = new QWidget(column);
    serialBox->setObjectName(u"serialBox"_s);
    auto *serialLayout = new QVBoxLayout(serialBox);
    serialLayout->setContentsMargins(0, 4, 0, 0);
    serialLayout->addWidget(caption(u"Port"_s, serialBox));
    manualPortField = textField(u"manualPortField"_s, u"/dev/ttyUSB0"_s, QString(), serialBox);
    serialLayout->addWidget(manualPortField);
    manualPortError = _message(u"manualPortError"_s, serialBox);
    serialLayout->addWidget(manualPortError);

    portListBox = new QWidget(serialBox);
    auto *portRow = new QHBoxLayout(portListBox);
    portRow->setContentsMargins(0, 0, 0, 0);
    portButton = new QPushButton(portListBox);
    portButton->setObjectName(u"portButton"_s);
    portButton->setMinimumHeight(34);
    portButton->setStyleSheet(u"text-align: left; padding-left: 8px;"_s);
    portMenu = new QMenu(portButton);
    portMenu->setObjectName(u"portMenu"_s);
    portButton->setMenu(portMenu);
    connect(portMenu, &QMenu::aboutToShow, this, &AddDevicePage::_renderPortMenu);
    reloadPortsButton = new QPushButton(u"Reload Ports"_s, portListBox);
    reloadPortsButton->setObjectName(u"reloadPortsButton"_s);
    reloadPortsButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    portRow->addWidget(portButton, 1);
    portRow->addWidget(reloadPortsButton);
    serialLayout->addWidget(portListBox);
    portError = _message(u"portError"_s, serialBox);
    serialLayout->addWidget(portError);

    manualPortCheck = new QCheckBox(u"Manual Port"_s, serialBox);
    manualPortCheck->setObjectName(u"manualPortCheck"_s);
    serialLayout->addWidget(manualPortCheck);
    layout->addWidget(serialBox);
    connect(reloadPortsButton, &QPushButton::clicked, this, [this] {
        if (!portScanning)
            _scanPorts();
    });
    connect(manualPortCheck, &QCheckBox::clicked, this, [this](bool on) {
        manualPort = on;
        portChoice.clear();
        _render();
    });
    layout->addSpacing(8);

    // Line settings.
    auto *lineGrid = new QGridLayout;
    lineGrid->setHorizontalSpacing(12);
    auto addChoice = [&](int row, int col, const QString &title, const QString &objectName) {
        auto *combo = new QComboBox(column);
        combo->setObjectName(objectName);
        combo->setMinimumHeight(34);
        auto *required = _message(objectName + u"Error"_s, column);
        lineSettingErrors.append(required);
        lineGrid->addWidget(caption(title, column), row * 3, col);
        lineGrid->addWidget(combo, row * 3 + 1, col);
        lineGrid->addWidget(required, row * 3 + 2, col);
        return combo;
    };
    baudCombo = addChoice(0, 0, u"Speed (Baud Rate)"_s, u"baudCombo"_s);
    dataBitsCombo = addChoice(0, 1, u"Data Bits"_s, u"dataBitsCombo"_s);
    parityCombo = addChoice(1, 0, u"Parity"_s, u"parityCombo"_s);
    stopBitsCombo = addChoice(1, 1, u"Stop Bits"_s, u"stopBitsCombo"_s);
    for (int rate : baudRates)
        baudCombo->addItem(QString::number(rate), rate);
    for (int bits : dataBitChoices)
        dataBitsCombo->addItem(QString::number(bits), bits);
    for (const QString &parity : parityChoices)
        parityCombo->addItem(parity, parity);
    for (const QString &stop : stopBitChoices)
        stopBitsCombo->addItem(stop, stop);
    lineGrid->setColumnStretch(0, 1);
    lineGrid->setColumnStretch(1, 1);
    layout->addLayout(lineGrid);
}

void AddDevicePage::_buildTargetFields(QWidget *column, QVBoxLayout *layout)
{
    auto browseRow = [&](QLineEdit *field, const QString &objectName) {
        auto *row = new QHBoxLayout;
        auto *browse = new QPushButton(u"Browse"_s, column);
        browse->setObjectName(objectName);
        browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        row->addWidget(field, 1);
        row->addWidget(browse);
        connect(browse, &QPushButton::clicked, this, [this, field] { _browse(field); });
        return row;
    };

    QString nameTitle = u"Name"_s;
    QString nameHint;
    if (type == u"parallel") {
        nameTitle = u"Printer Name"_s;
        nameHint = u"Some name for the printer"_s;
    } else if (type == u"local") {
        nameTitle = u"Display Name"_s;
        nameHint = u"Friendly name for this printer"_s;
    } else if (type == u"path") {
        nameTitle = u"Path Name"_s;
        nameHint = u"Path name"_s;
    } else if (type == u"share") {
        nameTitle = u"Share Name"_s;
        nameHint = u"Share name"_s;
    } else if (type == u"edi") {
        nameHint = u"e.g. EDI orders from Metro"_s;
    }
    layout->addWidget(caption(nameTitle, column));
    rawNameField = textField(u"rawNameField"_s, nameHint, QString(), column);
    layout->addWidget(rawNameField);
    rawNameError = _message(u"rawNameError"_s, column);
    layout->addWidget(rawNameError);
    layout->addSpacing(8);

    if (type == u"parallel") {
        layout->addWidget(caption(u"Printer Path"_s, column));
        rawPathField = textField(u"rawPathField"_s, u"\\\\server\\printer"_s, QString(), column);
        layout->addWidget(rawPathField);
    } else if (type == u"local") {
        layout->addWidget(caption(u"OS Printer"_s, column));
        auto *row = new QHBoxLayout;
        printerCombo = new QComboBox(column);
        printerCombo->setObjectName(u"printerCombo"_s);
        printerCombo->setMinimumHeight(34);
        refreshPrintersButton = new QPushButton(u"Refresh Printers"_s, column);
        refreshPrintersButton->setObjectName(u"refreshPrintersButton"_s);
        refreshPrintersButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        row->addWidget(printerCombo, 1);
        row->addWidget(refreshPrintersButton);
        layout->addLayout(row);
        printerError = _message(u"printerError"_s, column);
        layout->addWidget(printerError);
        connect(printerCombo, &QComboBox::activated, this,
                [this](int index) { osPrinter = printerCombo->itemData(index).toString(); });
        connect(refreshPrintersButton, &QPushButton::clicked, this, [this] {
            if (!printerScanning)
                _loadPrinters();
        });
    } else if (type == u"path" || type == u"share") {
        layout->addWidget(caption(u"Path"_s, column));
        rawPathField = textField(u"rawPathField"_s, u"Choose Folder"_s, QString(), column);
        layout->addLayout(browseRow(rawPathField, u"browseButton"_s));
    } else if (type == u"edi") {
        layout->addWidget(caption(u"EDI Folder"_s, column));
        rawPathField = textField(u"rawPathField"_s, u"Watched for incoming *.xml"_s, QString(), column);
        layout->addLayout(browseRow(rawPathField, u"browseButton"_s));
        rawPathError = _message(u"rawPathError"_s, column);
        layout->addWidget(rawPathError);
        layout->addSpacing(8);
        layout->addWidget(caption(u"Bak Folder"_s, column));
        archivePathField = textField(u"archivePathField"_s, u"Sent files are moved here"_s, QString(), column);
        layout->addLayout(browseRow(archivePathField, u"archiveBrowseButton"_s));
        archivePathError = _message(u"archivePathError"_s, column);
        layout->addWidget(archivePathError);
        layout->addWidget(smallPrint(
            u"Every *.xml that appears in the EDI folder is sent to the server once it has stopped changing, then "
            u"moved to the Bak folder. A file the server refuses stays in the EDI folder and is tried again after "
            u"1, 2, 4, 8… minutes, 12 attempts at most (again at once if it is replaced or edited); one that could "
            u"not be sent at all is retried every minute."_s,
            u"ediNote"_s, column));
    }
    if (rawPathField && !rawPathError) {
        rawPathError = _message(u"rawPathError"_s, column);
        layout->addWidget(rawPathError);
    }
}

void AddDevicePage::_applyColours()
{
    const ErrorColours colours = themeErrorColours(themeModeNotifier().value());
    if (serialModeButton) {
        // The two halves of the mode switch: the chosen one filled.
        const QPalette palette = themePalette(themeModeNotifier().value());
        const QString look = u"QPushButton { border: 1px solid %1; background: %2; color: %3; padding: 6px; }"
                             u"QPushButton:checked { background: %4; color: %5; border-color: %4; }"_s
                                 .arg(palette.color(QPalette::Mid).name(), palette.color(QPalette::Button).name(),
                                      palette.color(QPalette::ButtonText).name(),
                                      palette.color(QPalette::Highlight).name(),
                                      palette.color(QPalette::HighlightedText).name());
        serialModeButton->setStyleSheet(look);
        networkModeButton->setStyleSheet(look);
    }
    const QString message = u"color: %1;"_s.arg(colours.text.name());
    for (QLabel *label : std::as_const(messages))
        label->setStyleSheet(message);
    errorBox->setStyleSheet(u"QFrame#errorBox { background: %1; border-radius: 8px; } QLabel { color: %2; }"_s.arg(
        colours.container.name(), colours.onContainer.name()));
}

void AddDevicePage::_render()
{
    errorBox->setVisible(error.has_value());
    errorLabel->setText(error.value_or(QString()));

    saveButton->setEnabled(!saving);
    cancelButton->setEnabled(!saving);
    if (saving) {
        saveButton->setText(u"Saving…"_s);
        if (!spinnerTimer->isActive()) {
            spinnerAngle = 0;
            _turnSpinner();
            spinnerTimer->start();
        }
    } else {
        spinnerTimer->stop();
        saveButton->setText(u"Save"_s);
        saveButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    }

    if (vendorCombo) {
        vendorCombo->setCurrentIndex(vendorCombo->findData(vendorKey));
        modelField->setEnabled(!vendorKey.isEmpty() && !catalogueLoading);
        modelField->setPlaceholderText(vendorKey.isEmpty() ? u"Select manufacture first"_s
                                       : catalogueLoading  ? u"Loading…"_s
                                                           : u"Search model…"_s);
        modelClear->setVisible(!modelField->text().isEmpty());
        if (datecsXCheck) {
            datecsXCheck->setVisible(vendorKey == u"datecs");
            datecsXCheck->setChecked(datecsX);
        }
        serialModeButton->setChecked(!networkMode);
        networkModeButton->setChecked(networkMode);
        networkBox->setVisible(networkMode);
        serialBox->setVisible(!networkMode);
        manualPortField->setVisible(manualPort);
        portListBox->setVisible(!manualPort);
        manualPortCheck->setChecked(manualPort);
        reloadPortsButton->setEnabled(!portScanning);
        if (shown.isEmpty())
            portButton->setText(u"No ports found"_s);
        else
            portButton->setText(portChoice.isEmpty() ? QString() : MacBluetoothRfcomm::label(portChoice));
        // An open menu is left alone; it is filled again when it next opens.
        if (!portMenu->isVisible())
            _renderPortMenu();
        if (!manualPort)
            manualPortError->hide();
        else
            portError->hide();
    }

    if (printerCombo) {
        printerCombo->clear();
        for (const auto &printer : std::as_const(printers))
            printerCombo->addItem(printer.second, printer.first);
        printerCombo->setPlaceholderText(printerScanning   ? u"Scanning printers…"_s
                                         : printers.isEmpty() ? u"No printers found"_s
                                                              : u"Select a printer"_s);
        printerCombo->setCurrentIndex(osPrinter.isEmpty() ? -1 : printerCombo->findData(osPrinter));
        refreshPrintersButton->setEnabled(!printerScanning);
    }
}

void AddDevicePage::_renderPortMenu()
{
    portMenu->clear();
    if (shown.isEmpty()) {
        QAction *none = portMenu->addAction(u"No ports found"_s);
        none->setEnabled(false);
        return;
    }
    for (const QString &port : std::as_const(shown)) {
        auto *action = new QWidgetAction(portMenu);
        action->setObjectName(u"portAction"_s);
        action->setText(MacBluetoothRfcomm::label(port));
        action->setData(port);
        action->setCheckable(true);
        action->setChecked(port == portChoice);
        action->setDefaultWidget(new PortMenuRow(action->text(), port == portChoice, newMarks.contains(port), action));
        connect(action, &QAction::triggered, this, [this, port] {
            portMenu->close();
            // The menu is rebuilt while its own action runs; change it once that is over.
            QTimer::singleShot(0, this, [this, port] { _choosePort(port); });
        });
        portMenu->addAction(action);
    }
}

void AddDevicePage::_renderModelField()
{
    if (!modelField)
        return;
    // The start text: the chosen model's catalogue name, or else the stored one.
    QString text = model.name;
    for (const CatalogueEntry &entry : catalogueTable.value(vendorKey)) {
        if (!model.id.isEmpty() && entry.id == model.id) {
            text = entry.name;
            break;
        }
    }
    modelList->clear();
    for (const CatalogueEntry &entry : catalogueTable.value(vendorKey)) {
        auto *item = new QStandardItem(entry.name);
        item->setData(entry.id, Qt::UserRole);
        modelList->appendRow(item);
    }
    modelField->setText(text);
}

bool AddDevicePage::eventFilter(QObject *watched, QEvent *event)
{
    // Clicking into an empty model field offers every model of the vendor.
    if (watched == modelField && modelField->isEnabled() && modelField->text().isEmpty() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
        modelCompleter->setCompletionPrefix(QString());
        modelCompleter->complete();
    }
    return QWidget::eventFilter(watched, event);
}

void AddDevicePage::_turnSpinner()
{
    const QColor ink = palette().color(QPalette::Disabled, QPalette::ButtonText);
    saveButton->setIcon(QIcon(BusyIndicator::frame(36, spinnerAngle, ink)));
    spinnerAngle = (spinnerAngle + 12) % 360;
}

// --- Ports

QStringList AddDevicePage::_enumeratePorts(bool *ok) const
{
    try {
        *ok = true;
        return scanSerialPorts();
    } catch (const std::exception &) {
        *ok = false;
        return {};
    }
}

QStringList AddDevicePage::_freePorts(const QStringList &ports) const
{
    const QSet<QString> taken = editing.portsInUse(editedDevice ? DeviceFields::serialId(*editedDevice) : QString());
    QStringList free;
    for (const QString &port : ports) {
        if (!taken.contains(port))
            free.append(port);
    }
    return free;
}

void AddDevicePage::_scanPorts()
{
    portScanning = true;
    _render();
    bool ok = false;
    const QStringList ports = _enumeratePorts(&ok);
    lastEnumerated = ports;
    try {
        shown = ok ? _freePorts(ports) : QStringList();
    } catch (const StoreError &) {
        shown.clear();
    }
    portScanning = false;
    _render();
}

void AddDevicePage::_watchPorts()
{
    if (portScanning || manualPort)
        return;
    bool ok = false;
    const QStringList ports = _enumeratePorts(&ok);
    if (!ok)
        return;

    const qint64 now = clock.elapsed();
    bool dropped = false;
    for (auto it = newMarks.begin(); it != newMarks.end();) {
        if (now - it.value() > timings.newBadge.count()) {
            it = newMarks.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }

    bool changed = ports.size() != lastEnumerated.size();
    for (const QString &port : ports) {
        if (!lastEnumerated.contains(port)) {
            changed = true;
            newMarks.insert(port, now);
        }
    }
    if (changed) {
        for (auto it = newMarks.begin(); it != newMarks.end();) {
            if (!ports.contains(it.key()))
                it = newMarks.erase(it);
            else
                ++it;
        }
        lastEnumerated = ports;
        try {
            shown = _freePorts(ports);
        } catch (const StoreError &) {
            shown.clear();
        }
        _render();
    } else if (dropped) {
        _render();
    }
}

void AddDevicePage::_choosePort(const QString &port)
{
    portChoice = port;
    _render();
}

// --- Printers

QCoro::Task<> AddDevicePage::_loadPrinters()
{
    printerScanning = true;
    _render();
    QPointer<AddDevicePage> self(this);
    QList<OsPrinter> listed;
    try {
        listed = co_await Seam<PrinterService>::get().listPrinters();
    } catch (const std::exception &) {
        listed.clear();
    }
    if (!self)
        co_return;
    printers.clear();
    QString shownChoice;
    for (const OsPrinter &printer : std::as_const(listed)) {
        const QString value = printer.id.isEmpty() ? printer.name : printer.id;
        printers.append({value, printer.name});
        if (!osPrinter.isEmpty() && shownChoice.isEmpty() && (printer.id == osPrinter || printer.name == osPrinter))
            shownChoice = value;
    }
    if (!shownChoice.isEmpty())
        osPrinter = shownChoice;
    printerScanning = false;
    _render();
}

// --- Folders and the network

void AddDevicePage::_browse(QLineEdit *field)
{
    const QString current = field->text().trimmed();
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    QString failure;
    const QPointer<AddDevicePage> self(this);
    const QPointer<QLineEdit> target(field);
    const std::optional<QString> chosen = Seam<FolderPicker>::get().pickFolder(this, start, &failure);
    if (!self || !target)
        return; // the page went while the picker was open
    if (!failure.isEmpty()) {
        error = u"Could not open the folder picker: %1"_s.arg(failure);
        _render();
        return;
    }
    if (chosen)
        field->setText(*chosen);
}

void AddDevicePage::_scanNetwork()
{
    const int port = tcpPort(networkPortField->text()).value_or(TcpSerialManager::defaultPort);
    const QPointer<AddDevicePage> self(this);
    const std::optional<NetworkEndpoint> chosen = showNetworkScanDialog(this, port);
    if (!self || !chosen)
        return;
    addressField->setText(chosen->first);
    networkPortField->setText(QString::number(chosen->second));
}

// --- The model catalogue

void AddDevicePage::_chooseVendor(const QString &key)
{
    vendorKey = key;
    model.id.clear();
    if (key == u"dsk" && baudCombo)
        baudCombo->setCurrentIndex(baudCombo->findData(2400));
    _renderModelField();
    _render();
}

void AddDevicePage::_chooseModel(const CatalogueEntry &entry)
{
    model.id = entry.id;
    model.name = entry.name;
    model.image = entry.image;
    model.images = entry.images.isEmpty() ? u"[]"_s : entry.images;
    if (modelField)
        modelField->setText(entry.name);
    _render();
}

void AddDevicePage::_clearModel()
{
    model = CatalogueEntry();
    if (modelField)
        modelField->clear();
    _render();
}

QString AddDevicePage::_vendorLabelOrKey() const
{
    if (vendorKey.isEmpty())
        return QString();
    return ModelCatalogue::vendorLabel(type, vendorKey).value_or(vendorKey);
}

QCoro::Task<> AddDevicePage::_fetchModels()
{
    catalogueLoading = true;
    _renderModelField();
    _render();
    QPointer<AddDevicePage> self(this);
    const std::optional<EditorCatalogue> fetched =
        co_await CatalogueClient::fetchEditorCatalogue(type, timings.catalogueOpen);
    if (!self)
        co_return;
    catalogueTable = fetched.value_or(ModelCatalogue::builtIn(type));
    catalogueLoading = false;
    _renderModelField();
    _render();
    if (!fetched)
        co_return;
    _applyPresetModel();
    co_await _suggestPresetName();
}

void AddDevicePage::_applyPresetModel()
{
    if (!preset || !model.id.isEmpty())
        return;
    const QString presetModel = DeviceFields::text(*preset, u"model_name"_s);
    if (presetModel.isEmpty())
        return;
    if (const auto match = ModelCatalogue::matchCatalogueModel(presetModel, catalogueTable.value(vendorKey))) {
        model = *match;
        _renderModelField();
        _render();
    }
}

QCoro::Task<> AddDevicePage::_suggestPresetName()
{
    if (!preset || !printerNameField || !printerNameField->text().trimmed().isEmpty())
        co_return;
    QString modelName = model.name;
    if (modelName.trimmed().isEmpty())
        modelName = DeviceFields::text(*preset, u"model_name"_s);
    if (modelName.trimmed().isEmpty())
        co_return;
    const QString label = _vendorLabelOrKey();

    QPointer<AddDevicePage> self(this);
    suggestingName = true;
    QCoro::Task<QStringList> collecting = editing.knownDeviceNames();
    const QStringList names = co_await collecting;
    if (!self)
        co_return;
    suggestingName = false;
    // The user may have typed a name while the names were collected.
    if (printerNameField->text().trimmed().isEmpty())
        printerNameField->setText(ModelCatalogue::suggestDeviceName(label, modelName, names));
}

// --- Saving

bool AddDevicePage::_validate()
{
    bool valid = true;
    auto check = [&valid](QLabel *label, const QString &problem) {
        if (!label)
            return;
        label->setText(problem);
        label->setVisible(!problem.isEmpty());
        if (!problem.isEmpty())
            valid = false;
    };
    auto required = [](QLineEdit *field, const QString &text) {
        return field && field->text().trimmed().isEmpty() ? text : QString();
    };

    if (isFiscalType(type)) {
        check(printerNameError, required(printerNameField, u"Required"_s));
        if (networkMode) {
            check(addressError, required(addressField, u"Please enter an address"_s));
            check(networkPortError, tcpPort(networkPortField->text()) ? QString() : u"Invalid"_s);
            manualPortError->hide();
            portError->hide();
        } else {
            addressError->hide();
            networkPortError->hide();
            if (manualPort) {
                check(manualPortError, required(manualPortField, u"Please enter a port"_s));
                portError->hide();
            } else {
                check(portError,
                      !portChoice.isEmpty() && shown.contains(portChoice) ? QString() : u"Please choose a port"_s);
                manualPortError->hide();
            }
        }
        const QList<QComboBox *> combos{baudCombo, dataBitsCombo, parityCombo, stopBitsCombo};
        for (int i = 0; i < combos.size(); ++i)
            check(lineSettingErrors.at(i), combos.at(i)->currentIndex() < 0 ? u"Required"_s : QString());
        return valid;
    }

    check(rawNameError, required(rawNameField, u"Required"_s));
    if (type == u"parallel") {
        check(rawPathError, required(rawPathField, u"Required"_s));
    } else if (type == u"local") {
        check(printerError, printerCombo->currentIndex() < 0 ? u"Please select a printer"_s : QString());
    } else if (type == u"path" || type == u"share") {
        check(rawPathError, required(rawPathField, u"Please enter a path"_s));
    } else if (type == u"edi") {
        check(rawPathError, required(rawPathField, u"Please choose the EDI folder"_s));
        QString bak = required(archivePathField, u"Please choose the Bak folder"_s);
        if (bak.isEmpty())
            bak = DeviceEditing::bakFolderProblem(rawPathField->text(), archivePathField->text());
        check(archivePathError, bak);
    }
    return valid;
}

DeviceRecord AddDevicePage::_buildPayload() const
{
    DeviceRecord record{{u"device_type"_s, type}, {u"is_active"_s, activeSwitch->value()}};
    if (isFiscalType(type)) {
        record.insert(u"vendor"_s, textOrNull(vendorKey));
        record.insert(u"model_id"_s, textOrNull(model.id));
        record.insert(u"model_name"_s, textOrNull(model.name));
        record.insert(u"model_image"_s, textOrNull(model.image));
        record.insert(u"model_images"_s, textOrNull(model.images));
        record.insert(u"printer_name"_s, printerNameField->text().trimmed());
        record.insert(u"datecs_x"_s, type == kSerial && datecsX);
        record.insert(u"baud_rate"_s, baudCombo->currentData());
        record.insert(u"data_bits"_s, dataBitsCombo->currentData());
        record.insert(u"parity"_s, parityCombo->currentData());
        record.insert(u"stop_bits"_s, stopBitsCombo->currentData());
        if (networkMode) {
            const int port = tcpPort(networkPortField->text()).value_or(TcpSerialManager::defaultPort);
            record.insert(u"manual_port"_s, false);
            record.insert(u"port"_s, QVariant());
            record.insert(u"raw_path"_s, TcpSerialManager::targetFor(addressField->text().trimmed(), port));
        } else {
            record.insert(u"manual_port"_s, manualPort);
            record.insert(u"port"_s, textOrNull(manualPort ? manualPortField->text().trimmed() : portChoice));
            record.insert(u"raw_path"_s, QVariant());
        }
        return record;
    }
    record.insert(u"raw_name"_s, rawNameField->text().trimmed());
    if (type == u"local") {
        record.insert(u"raw_path"_s, printerCombo->currentIndex() >= 0 ? printerCombo->currentData().toString()
                                                                       : QString());
    } else if (rawPathField) {
        record.insert(u"raw_path"_s, rawPathField->text().trimmed());
    }
    if (archivePathField)
        record.insert(u"archive_path"_s, archivePathField->text().trimmed());
    return record;
}

QCoro::Task<> AddDevicePage::_save()
{
    if (saving || !_validate())
        co_return;
    saving = true;
    error.reset();
    _render();

    QPointer<AddDevicePage> self(this);
    QCoro::Task<DeviceEditing::SaveOutcome> storing = editing.save(_buildPayload(), editedDevice);
    const DeviceEditing::SaveOutcome outcome = co_await storing;
    if (!self)
        co_return;
    if (!outcome.notice.isEmpty())
        _showNotice(outcome.notice);
    saving = false;
    if (!outcome.saved) {
        error = outcome.error;
        _render();
        co_return;
    }
    _render();
    _close(outcome.saved);
}

void AddDevicePage::_showNotice(const QString &text)
{
    Q_EMIT notice(text);
    if (MyApp *app = MyApp::of(this))
        app->showSnackBar(text);
}

void AddDevicePage::_close(std::optional<DeviceRecord> record)
{
    portWatchTimer->stop();
    QPointer<AddDevicePage> self(this);
    MyApp *app = MyApp::of(this);
    if (record)
        Q_EMIT saved(*record);
    else
        Q_EMIT cancelled();
    if (self && app && app->currentScreen() == this)
        app->pop();
}
