#include "screens/FiscalDeviceForm.h"

#include "catalogue/CatalogueClient.h"
#include "store/LineSettingChoices.h"
#include "store/TcpTarget.h"
#include "links/MacBluetoothRfcomm.h"
#include "links/TcpSerialManager.h"
#include "screens/EditorFormParts.h"
#include "screens/NetworkScanDialog.h"
#include "screens/PortWatch.h"
#include "store/DeviceFields.h"
#include "ui/ButtonSpinner.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace Qt::StringLiterals;
using EditorFormParts::caption;
using EditorFormParts::clearOnEdit;
using EditorFormParts::isTrue;
using EditorFormParts::smallPrint;
using EditorFormParts::textField;

namespace {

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

// One entry of the port menu: a check mark for the chosen port, its label, and a "new" badge.
class PortMenuRow : public QWidget
{
public:
    PortMenuRow(const QString &label, bool checked, bool isNew, QWidgetAction *action)
        : action(action)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 6, 12, 6);
        auto *check = new QLabel(this);
        check->setObjectName(u"portCheck"_s);
        check->setFixedWidth(16);
        if (checked)
            check->setPixmap(MaterialIcons::pixmap(u"check"_s, 16, palette().color(QPalette::WindowText)));
        auto *name = new QLabel(label, this);
        name->setObjectName(u"portLabel"_s);
        auto *badge = new QLabel(u"new"_s, this);
        badge->setObjectName(u"newBadge"_s);
        badge->setStyleSheet(u"QLabel { background: %1; color: white; border-radius: 6px; padding: 0 5px; }"_s.arg(
            statusOk().darker(120).name()));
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

FiscalDeviceForm::FiscalDeviceForm(const QString &deviceType, DeviceEditing editing,
                                   const std::optional<DeviceRecord> &device, std::optional<QVariantMap> preset,
                                   const QVariantMap &start, Timings timings, QWidget *parent)
    : QWidget(parent), type(deviceType), editing(editing), preset(std::move(preset)), timings(timings),
      portWatch(new PortWatch(std::move(editing), device ? DeviceFields::serialId(*device) : QString(),
                              timings.portWatch, timings.newBadge, this))
{
    setObjectName(u"fiscalForm"_s);
    const DeviceRecord stored = device.value_or(DeviceRecord());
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
    portWatch->setPaused(manualPort);
    const std::optional<TcpSerialManager::Target> target =
        device ? TcpSerialManager::parseTarget(stored.value(u"raw_path"_s)) : std::nullopt;
    networkMode = target.has_value();

    _build();

    // Start texts of the fields.
    printerNameField->setText(DeviceFields::text(stored, u"printer_name"_s));
    manualPortField->setText(DeviceFields::text(stored, u"port"_s));
    addressField->setText(target ? target->host : QString());
    networkPortField->setText(QString::number(target ? target->port : TcpTarget::defaultPort));
    baudCombo->setCurrentIndex(baudCombo->findData(firstPresent(start, {u"baud_rate", u"baudRate"}).toInt()));
    dataBitsCombo->setCurrentIndex(dataBitsCombo->findData(firstPresent(start, {u"data_bits", u"dataBits"}).toInt()));
    parityCombo->setCurrentIndex(parityCombo->findData(start.value(u"parity"_s).toString()));
    stopBitsCombo->setCurrentIndex(
        stopBitsCombo->findData(firstPresent(start, {u"stop_bits", u"stopBits"}).toString()));

    connect(portWatch, &PortWatch::changed, this, &FiscalDeviceForm::_render);
    connect(&themeModeNotifier(), &ObservableBase::changed, this, [this] {
        _applyColours();
        _render();
    });
    _applyColours();
    _renderModelField();
    _render();
}

FiscalDeviceForm::~FiscalDeviceForm() = default;

void FiscalDeviceForm::start()
{
    portWatch->start();
    _fetchModels();
}

void FiscalDeviceForm::stop()
{
    portWatch->stop();
}

QStringList FiscalDeviceForm::shownPorts() const
{
    return portWatch->ports();
}

QStringList FiscalDeviceForm::newPorts() const
{
    return portWatch->newPorts();
}

QLabel *FiscalDeviceForm::_message(const QString &objectName, QWidget *parent)
{
    QLabel *label = EditorFormParts::message(objectName, parent);
    messages.append(label);
    return label;
}

void FiscalDeviceForm::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::fieldGap);
    const int groupSpacing = Metrics::groupGap - Metrics::fieldGap;

    // Vendor and model side by side.
    auto *catalogueRow = new QGridLayout;
    catalogueRow->setHorizontalSpacing(Metrics::groupGap);
    catalogueRow->setVerticalSpacing(Metrics::fieldGap);
    catalogueRow->addWidget(caption(u"Manufacture"_s, this), 0, 0);
    catalogueRow->addWidget(caption(u"Manufacture Model"_s, this), 0, 1);
    vendorCombo = new QComboBox(this);
    vendorCombo->setObjectName(u"vendorCombo"_s);
    vendorCombo->setMinimumHeight(Metrics::controlHeight);
    vendorCombo->setPlaceholderText(u"Please choose a manufacture"_s);
    for (const VendorChoice &vendor : ModelCatalogue::vendorsFor(type))
        vendorCombo->addItem(vendor.label, vendor.key);
    catalogueRow->addWidget(vendorCombo, 1, 0);

    auto *modelRow = new QHBoxLayout;
    modelField = textField(u"modelField"_s, QString(), QString(), this);
    modelList = new QStandardItemModel(this);
    modelCompleter = new QCompleter(modelList, this);
    modelCompleter->setObjectName(u"modelCompleter"_s);
    modelCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    modelCompleter->setFilterMode(Qt::MatchContains);
    modelCompleter->setCompletionMode(QCompleter::PopupCompletion);
    modelCompleter->setMaxVisibleItems(10);
    modelField->setCompleter(modelCompleter);
    modelField->installEventFilter(this);
    modelClear = new QPushButton(u"Clear"_s, this);
    modelClear->setObjectName(u"modelClearButton"_s);
    // It comes and goes with the field's text; its place stays so the field keeps its width.
    QSizePolicy keepPlace = modelClear->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    modelClear->setSizePolicy(keepPlace);
    modelRow->setSpacing(Metrics::buttonGap);
    modelRow->addWidget(modelField, 1);
    modelRow->addWidget(modelClear);
    catalogueRow->addLayout(modelRow, 1, 1);
    catalogueRow->setColumnStretch(0, 1);
    catalogueRow->setColumnStretch(1, 1);
    layout->addLayout(catalogueRow);
    layout->addSpacing(groupSpacing);

    connect(vendorCombo, &QComboBox::activated, this, [this](int index) {
        chooseVendor(vendorCombo->itemData(index).toString());
    });
    connect(modelCompleter, qOverload<const QModelIndex &>(&QCompleter::activated), this,
            [this](const QModelIndex &index) {
                const QString id = index.data(Qt::UserRole).toString();
                for (const CatalogueEntry &entry : catalogueTable.value(vendorKey)) {
                    if (entry.id == id) {
                        chooseModel(entry);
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
    connect(modelClear, &QPushButton::clicked, this, &FiscalDeviceForm::_clearModel);

    // Name.
    layout->addWidget(caption(u"Printer Name"_s, this));
    printerNameField = textField(u"printerNameField"_s, u"Some name for the printer"_s, QString(), this);
    layout->addWidget(printerNameField);
    printerNameError = _message(u"printerNameError"_s, this);
    layout->addWidget(printerNameError);
    clearOnEdit(printerNameField, printerNameError);

    if (type == u"serial") {
        datecsXCheck = new QCheckBox(u"Datecs X Series"_s, this);
        datecsXCheck->setObjectName(u"datecsXCheck"_s);
        // Shown only for Datecs; its line stays reserved for the other vendors, so that choosing
        // a vendor never moves what lies below under the pointer.
        QSizePolicy keepLine = datecsXCheck->sizePolicy();
        keepLine.setRetainSizeWhenHidden(true);
        datecsXCheck->setSizePolicy(keepLine);
        layout->addWidget(datecsXCheck);
        connect(datecsXCheck, &QCheckBox::toggled, this, [this](bool on) { datecsX = on; });
    }
    layout->addSpacing(groupSpacing);

    // Serial port or network.
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    serialModeButton = new QPushButton(u"Serial port"_s, this);
    serialModeButton->setObjectName(u"serialModeButton"_s);
    networkModeButton = new QPushButton(u"Network"_s, this);
    networkModeButton->setObjectName(u"networkModeButton"_s);
    auto *modes = new QButtonGroup(this);
    for (QPushButton *button : {serialModeButton, networkModeButton}) {
        button->setCheckable(true);
        button->setMinimumHeight(Metrics::controlHeight);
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

    networkBox = new QWidget(this);
    networkBox->setObjectName(u"networkBox"_s);
    auto *networkLayout = new QGridLayout(networkBox);
    networkLayout->setContentsMargins(0, Metrics::fieldGap, 0, 0);
    networkLayout->setHorizontalSpacing(Metrics::buttonGap);
    networkLayout->setVerticalSpacing(Metrics::fieldGap);
    networkLayout->addWidget(caption(u"Address"_s, networkBox), 0, 0);
    networkLayout->addWidget(caption(u"Port"_s, networkBox), 0, 1);
    addressField = textField(u"addressField"_s, u"192.168.1.50"_s, QString(), networkBox);
    networkPortField = textField(u"networkPortField"_s, QString(), QString(), networkBox);
    networkPortField->setInputMethodHints(Qt::ImhDigitsOnly);
    networkPortField->setMaximumWidth(110);
    scanNetworkButton = new QPushButton(u"Scan network"_s, networkBox);
    scanNetworkButton->setObjectName(u"scanNetworkButton"_s);
    scanNetworkButton->setIcon(MaterialIcons::icon(u"lan"_s));
    networkLayout->addWidget(addressField, 1, 0);
    networkLayout->addWidget(networkPortField, 1, 1);
    networkLayout->addWidget(scanNetworkButton, 1, 2);
    addressError = _message(u"addressError"_s, networkBox);
    networkPortError = _message(u"networkPortError"_s, networkBox);
    networkLayout->addWidget(addressError, 2, 0);
    networkLayout->addWidget(networkPortError, 2, 1);
    clearOnEdit(addressField, addressError);
    clearOnEdit(networkPortField, networkPortError);
    networkLayout->addWidget(
        smallPrint(u"Datecs LAN / WLAN modules answer on 9100 and tunnel the same protocol, so the manufacturer and X "
                   u"series settings above still apply. Give the device a fixed address or a DHCP reservation — a "
                   u"changing address stops working silently."_s,
                   u"networkNote"_s, networkBox),
        3, 0, 1, 3);
    networkLayout->setColumnStretch(0, 1);
    layout->addWidget(networkBox);
    connect(scanNetworkButton, &QPushButton::clicked, this, &FiscalDeviceForm::_scanNetwork);

    serialBox = new QWidget(this);
    serialBox->setObjectName(u"serialBox"_s);
    auto *serialLayout = new QVBoxLayout(serialBox);
    serialLayout->setContentsMargins(0, Metrics::fieldGap, 0, 0);
    serialLayout->setSpacing(Metrics::fieldGap);
    // "Manual Port" sits on the caption's line, above the field it swaps, so that the swap
    // never moves the box under the pointer.
    auto *portCaptionRow = new QHBoxLayout;
    portCaptionRow->addWidget(caption(u"Port"_s, serialBox));
    portCaptionRow->addStretch(1);
    manualPortCheck = new QCheckBox(u"Manual Port"_s, serialBox);
    manualPortCheck->setObjectName(u"manualPortCheck"_s);
    portCaptionRow->addWidget(manualPortCheck);
    serialLayout->addLayout(portCaptionRow);
    manualPortField = textField(u"manualPortField"_s, u"/dev/ttyUSB0"_s, QString(), serialBox);
    serialLayout->addWidget(manualPortField);
    manualPortError = _message(u"manualPortError"_s, serialBox);
    serialLayout->addWidget(manualPortError);
    clearOnEdit(manualPortField, manualPortError);

    portListBox = new QWidget(serialBox);
    auto *portRow = new QHBoxLayout(portListBox);
    portRow->setContentsMargins(0, 0, 0, 0);
    portRow->setSpacing(Metrics::buttonGap);
    portButton = new QPushButton(portListBox);
    portButton->setObjectName(u"portButton"_s);
    portButton->setMinimumHeight(Metrics::controlHeight);
    // It reads like a drop-down: the text on the left, in the colours of a field.
    portButton->setProperty("dropDown", true);
    portMenu = new QMenu(portButton);
    portMenu->setObjectName(u"portMenu"_s);
    connect(portButton, &QPushButton::clicked, this, [this] {
        portMenu->setMinimumWidth(portButton->width());
        portMenu->popup(portButton->mapToGlobal(QPoint(0, portButton->height())));
    });
    connect(portMenu, &QMenu::aboutToShow, this, &FiscalDeviceForm::_renderPortMenu);
    reloadPortsButton = new QPushButton(u"Reload Ports"_s, portListBox);
    reloadPortsButton->setObjectName(u"reloadPortsButton"_s);
    reloadSpinner = new ButtonSpinner(reloadPortsButton, MaterialIcons::icon(u"refresh"_s));
    portRow->addWidget(portButton, 1);
    portRow->addWidget(reloadPortsButton);
    serialLayout->addWidget(portListBox);
    portError = _message(u"portError"_s, serialBox);
    serialLayout->addWidget(portError);
    layout->addWidget(serialBox);
    connect(reloadPortsButton, &QPushButton::clicked, this, [this] {
        if (!portWatch->isScanning())
            portWatch->rescan();
    });
    connect(manualPortCheck, &QCheckBox::clicked, this, [this](bool on) {
        manualPort = on;
        portWatch->setPaused(on);
        portChoice.clear();
        _render();
    });
    layout->addSpacing(groupSpacing);

    // Line settings.
    auto *lineGrid = new QGridLayout;
    lineGrid->setHorizontalSpacing(Metrics::groupGap);
    lineGrid->setVerticalSpacing(Metrics::fieldGap);
    auto addChoice = [&](int row, int col, const QString &title, const QString &objectName) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(objectName);
        combo->setMinimumHeight(Metrics::controlHeight);
        auto *required = _message(objectName + u"Error"_s, this);
        lineSettingErrors.append(required);
        clearOnEdit(combo, required);
        lineGrid->addWidget(caption(title, this), row * 3, col);
        lineGrid->addWidget(combo, row * 3 + 1, col);
        lineGrid->addWidget(required, row * 3 + 2, col);
        return combo;
    };
    baudCombo = addChoice(0, 0, u"Speed (Baud Rate)"_s, u"baudCombo"_s);
    dataBitsCombo = addChoice(0, 1, u"Data Bits"_s, u"dataBitsCombo"_s);
    parityCombo = addChoice(1, 0, u"Parity"_s, u"parityCombo"_s);
    stopBitsCombo = addChoice(1, 1, u"Stop Bits"_s, u"stopBitsCombo"_s);
    for (int rate : LineSettingChoices::baudRates())
        baudCombo->addItem(QString::number(rate), rate);
    for (int bits : LineSettingChoices::dataBits())
        dataBitsCombo->addItem(QString::number(bits), bits);
    for (const QString &parity : LineSettingChoices::parities())
        parityCombo->addItem(parity, parity);
    for (const QString &stop : LineSettingChoices::stopBits())
        stopBitsCombo->addItem(stop, stop);
    lineGrid->setColumnStretch(0, 1);
    lineGrid->setColumnStretch(1, 1);
    layout->addLayout(lineGrid);
}

void FiscalDeviceForm::_applyColours()
{
    // The two halves of the mode switch join in the middle; the chosen one is filled with the
    // accent (the application's style for a checked button).
    serialModeButton->setStyleSheet(u"QPushButton { border-top-right-radius: 0; border-bottom-right-radius: 0; }"_s);
    networkModeButton->setStyleSheet(
        u"QPushButton { border-top-left-radius: 0; border-bottom-left-radius: 0; border-left: none; }"_s);
    const QString message = EditorFormParts::messageStyle();
    for (QLabel *label : std::as_const(messages))
        label->setStyleSheet(message);
}

void FiscalDeviceForm::_render()
{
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
    reloadSpinner->setBusy(portWatch->isScanning());
    if (portWatch->ports().isEmpty())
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

void FiscalDeviceForm::_renderPortMenu()
{
    portMenu->clear();
    const QStringList shown = portWatch->ports();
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
        action->setDefaultWidget(new PortMenuRow(action->text(), port == portChoice, portWatch->isNew(port), action));
        connect(action, &QAction::triggered, this, [this, port] {
            portMenu->close();
            // The menu is rebuilt while its own action runs; change it once that is over.
            QTimer::singleShot(0, this, [this, port] { choosePort(port); });
        });
        portMenu->addAction(action);
    }
}

void FiscalDeviceForm::_renderModelField()
{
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

bool FiscalDeviceForm::eventFilter(QObject *watched, QEvent *event)
{
    // Clicking into an empty model field offers every model of the vendor.
    if (watched == modelField && modelField->isEnabled() && modelField->text().isEmpty() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn)) {
        modelCompleter->setCompletionPrefix(QString());
        modelCompleter->complete();
    }
    return QWidget::eventFilter(watched, event);
}

// --- Ports

void FiscalDeviceForm::choosePort(const QString &port)
{
    portChoice = port;
    portError->hide();
    _render();
    Q_EMIT portChosen();
}

// --- The network

void FiscalDeviceForm::_scanNetwork()
{
    const int port = TcpTarget::portNumber(networkPortField->text()).value_or(TcpTarget::defaultPort);
    const QPointer<FiscalDeviceForm> self(this);
    const std::optional<NetworkEndpoint> chosen = showNetworkScanDialog(this, port);
    if (!self || !chosen)
        return;
    addressField->setText(chosen->first);
    networkPortField->setText(QString::number(chosen->second));
}

// --- The model catalogue

void FiscalDeviceForm::chooseVendor(const QString &key)
{
    vendorKey = key;
    model.id.clear();
    if (key == u"dsk")
        baudCombo->setCurrentIndex(baudCombo->findData(2400));
    _renderModelField();
    _render();
}

void FiscalDeviceForm::chooseModel(const CatalogueEntry &entry)
{
    model.id = entry.id;
    model.name = entry.name;
    model.image = entry.image;
    model.images = entry.images.isEmpty() ? u"[]"_s : entry.images;
    modelField->setText(entry.name);
    _render();
}

void FiscalDeviceForm::_clearModel()
{
    model = CatalogueEntry();
    modelField->clear();
    _render();
}

QString FiscalDeviceForm::_vendorLabelOrKey() const
{
    if (vendorKey.isEmpty())
        return QString();
    return ModelCatalogue::vendorLabel(type, vendorKey).value_or(vendorKey);
}

QCoro::Task<> FiscalDeviceForm::_fetchModels()
{
    catalogueLoading = true;
    _renderModelField();
    _render();
    QPointer<FiscalDeviceForm> self(this);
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

void FiscalDeviceForm::_applyPresetModel()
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

QCoro::Task<> FiscalDeviceForm::_suggestPresetName()
{
    if (!preset || !printerNameField->text().trimmed().isEmpty())
        co_return;
    QString modelName = model.name;
    if (modelName.trimmed().isEmpty())
        modelName = DeviceFields::text(*preset, u"model_name"_s);
    if (modelName.trimmed().isEmpty())
        co_return;
    const QString label = _vendorLabelOrKey();

    QPointer<FiscalDeviceForm> self(this);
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

void FiscalDeviceForm::showProblems(const QList<FieldProblem> &problems)
{
    const QMap<DeviceField, QLabel *> labels{
        {DeviceField::name, printerNameError},
        {DeviceField::address, addressError},
        {DeviceField::tcpPort, networkPortError},
        {DeviceField::port, manualPort ? manualPortError : portError},
        {DeviceField::baudRate, lineSettingErrors.at(0)},
        {DeviceField::dataBits, lineSettingErrors.at(1)},
        {DeviceField::parity, lineSettingErrors.at(2)},
        {DeviceField::stopBits, lineSettingErrors.at(3)},
    };
    EditorFormParts::showProblems(messages, labels, problems);
}

void FiscalDeviceForm::fillEntry(DeviceEntry &entry) const
{
    entry.name = printerNameField->text();
    entry.vendor = vendorKey;
    entry.modelId = model.id;
    entry.modelName = model.name;
    entry.modelImage = model.image;
    entry.modelImages = model.images;
    entry.datecsX = datecsX;
    entry.network = networkMode;
    entry.address = addressField->text();
    entry.tcpPort = networkPortField->text();
    entry.manualPort = manualPort;
    entry.port = manualPort ? manualPortField->text() : portChoice;
    if (!manualPort)
        entry.offeredPorts = portWatch->ports();
    entry.baudRate = baudCombo->currentData();
    entry.dataBits = dataBitsCombo->currentData();
    entry.parity = parityCombo->currentData();
    entry.stopBits = stopBitsCombo->currentData();
}
