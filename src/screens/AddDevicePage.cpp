#include "screens/AddDevicePage.h"

#include "screens/ActiveSwitch.h"
#include "screens/AppFooter.h"
#include "screens/EditorFormParts.h"
#include "screens/FiscalDeviceForm.h"
#include "screens/HomePage.h"
#include "screens/TargetDeviceForm.h"
#include "screens/TitleBar.h"
#include "server/SocketService.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "ui/BusyIndicator.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QString AddDevicePage::kindName(const QString &deviceType)
{
    const DeviceKindInfo *kind = DeviceKinds::find(deviceType);
    return kind ? kind->label : u"Device"_s;
}

QVariantMap AddDevicePage::startSettings(const QString &deviceType, const std::optional<DeviceRecord> &device,
                                         const std::optional<QVariantMap> &preset)
{
    if (device)
        return *device;
    QVariantMap settings{{u"is_active"_s, true}};
    if (DeviceKinds::isFiscal(deviceType)) {
        settings.insert(u"dataBits"_s, 8);
        settings.insert(u"stopBits"_s, u"1"_s);
        settings.insert(u"baudRate"_s, 115200);
        settings.insert(u"parity"_s, u"None"_s);
        if (deviceType == u"serial")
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
      editedDevice(std::move(device)), preset(std::move(preset)), timings(timings), spinnerTimer(new QTimer(this))
{
    setObjectName(u"addDevicePage"_s);

    const QVariantMap start = startSettings(type, editedDevice, this->preset);
    const QVariant active = start.value(u"is_active"_s);
    const bool activeStart = !active.isValid() || active.isNull() || EditorFormParts::isTrue(active);

    auto *titleBar = new TitleBar((isEditing() ? u"Edit %1"_s : u"Add %1"_s).arg(kindName(type)), this);
    titleBar->setObjectName(u"titleBar"_s);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"formScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    auto *canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(Metrics::pageMargin, 0, Metrics::pageMargin, 0);
    auto *column = new QWidget(canvas);
    column->setObjectName(u"formColumn"_s);
    column->setMaximumWidth(columnWidth);
    canvasLayout->addStretch(1);
    canvasLayout->addWidget(column, 100);
    canvasLayout->addStretch(1);
    _buildForm(column, start);
    scroll->setWidget(canvas);
    activeSwitch->setValue(activeStart);

    // Save and Cancel stay where they are at the bottom of the page whatever the form above
    // shows (an error box, validation texts), so the pointer that pressed Save is still on it.
    auto *barLine = new QFrame(this);
    barLine->setFrameShape(QFrame::HLine);
    barLine->setFrameShadow(QFrame::Plain);
    barLine->setForegroundRole(QPalette::Mid);
    auto *bar = new QWidget(this);
    bar->setObjectName(u"buttonBar"_s);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(Metrics::pageMargin, Metrics::groupGap - 4, Metrics::pageMargin, Metrics::groupGap - 4);
    auto *barColumn = new QWidget(bar);
    barColumn->setMaximumWidth(columnWidth);
    auto *buttons = new QHBoxLayout(barColumn);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(Metrics::buttonGap);
    saveButton->setParent(barColumn);
    cancelButton->setParent(barColumn);
    buttons->addWidget(saveButton, 1);
    buttons->addWidget(cancelButton, 1);
    barLayout->addStretch(1);
    barLayout->addWidget(barColumn, 100);
    barLayout->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(scroll, 1);
    layout->addWidget(barLine);
    layout->addWidget(bar);
    layout->addWidget(new AppFooter(this));

    spinnerTimer->setInterval(40);
    connect(spinnerTimer, &QTimer::timeout, this, &AddDevicePage::_turnSpinner);
    connect(&themeModeNotifier(), &ObservableBase::changed, this, [this] {
        _applyColours();
        _render();
    });

    _applyColours();
    _render();

    // What the page does on opening runs once it is in place.
    QTimer::singleShot(0, this, [this] {
        if (fiscalForm)
            fiscalForm->start();
        else
            targetForm->start();
        opened = true;
        _focusFirstEmptyField();
    });

    for (QLineEdit *field : column->findChildren<QLineEdit *>())
        connect(field, &QLineEdit::textChanged, this, &AddDevicePage::_onEdited);
    for (QComboBox *field : column->findChildren<QComboBox *>())
        connect(field, &QComboBox::currentIndexChanged, this, &AddDevicePage::_onEdited);
    for (QAbstractButton *button : column->findChildren<QAbstractButton *>())
        connect(button, &QAbstractButton::toggled, this, &AddDevicePage::_onEdited);
    if (fiscalForm)
        connect(fiscalForm, &FiscalDeviceForm::portChosen, this, &AddDevicePage::_onEdited);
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
                                 const std::optional<QVariantMap> &preset,
                                 std::function<void(const DeviceRecord &)> onSaved)
{
    HomeController *controller = home->controller();
    open(home, deviceType, DeviceEditing(controller), device, device ? std::nullopt : preset, std::move(onSaved));
}

bool AddDevicePage::isCatalogueLoading() const
{
    return fiscalForm && fiscalForm->isCatalogueLoading();
}

bool AddDevicePage::isReady() const
{
    return opened && !(fiscalForm ? fiscalForm->isBusy() : targetForm->isBusy());
}

QStringList AddDevicePage::shownPorts() const
{
    return fiscalForm ? fiscalForm->shownPorts() : QStringList();
}

QString AddDevicePage::chosenPort() const
{
    return fiscalForm ? fiscalForm->chosenPort() : QString();
}

QString AddDevicePage::vendor() const
{
    return fiscalForm ? fiscalForm->vendor() : QString();
}

QString AddDevicePage::modelId() const
{
    return fiscalForm ? fiscalForm->chosenModel().id : QString();
}

QString AddDevicePage::modelName() const
{
    return fiscalForm ? fiscalForm->chosenModel().name : QString();
}

QString AddDevicePage::modelImage() const
{
    return fiscalForm ? fiscalForm->chosenModel().image : QString();
}

QString AddDevicePage::modelImages() const
{
    return fiscalForm ? fiscalForm->chosenModel().images : QString();
}

const EditorCatalogue &AddDevicePage::catalogue() const
{
    static const EditorCatalogue none;
    return fiscalForm ? fiscalForm->catalogue() : none;
}

QStringList AddDevicePage::newPorts() const
{
    return fiscalForm ? fiscalForm->newPorts() : QStringList();
}

void AddDevicePage::_chooseVendor(const QString &key)
{
    if (fiscalForm)
        fiscalForm->chooseVendor(key);
}

void AddDevicePage::_chooseModel(const CatalogueEntry &entry)
{
    if (fiscalForm)
        fiscalForm->chooseModel(entry);
}

void AddDevicePage::_choosePort(const QString &port)
{
    if (fiscalForm)
        fiscalForm->choosePort(port);
}

void AddDevicePage::_buildForm(QWidget *column, const QVariantMap &start)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, Metrics::pageMargin, 0, Metrics::pageMargin);
    layout->setSpacing(Metrics::fieldGap);

    errorBox = new QFrame(column);
    errorBox->setObjectName(u"errorBox"_s);
    auto *errorLayout = new QHBoxLayout(errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    errorIcon = new QLabel(errorBox);
    errorLabel = new QLabel(errorBox);
    errorLabel->setObjectName(u"errorText"_s);
    errorLabel->setWordWrap(true);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorLabel, 1);
    // Hidden, the box keeps its room, so that the fields below stay where they are when an error
    // shows or goes (no jump under the pointer).
    QSizePolicy keepRoom = errorBox->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    errorBox->setSizePolicy(keepRoom);
    layout->addWidget(errorBox);

    if (DeviceKinds::isFiscal(type)) {
        fiscalForm = new FiscalDeviceForm(type, editing, editedDevice, preset, start, timings, column);
        layout->addWidget(fiscalForm);
    } else {
        targetForm = new TargetDeviceForm(type, editedDevice, column);
        layout->addWidget(targetForm);
        connect(targetForm, &TargetDeviceForm::failed, this, [this](const QString &text) {
            error = text;
            _render();
        });
    }

    layout->addSpacing(Metrics::groupGap - Metrics::fieldGap);
    activeSwitch = new ActiveSwitch(true, nullptr, column);
    layout->addWidget(activeSwitch);
    layout->addStretch(1);

    // The page lays the two buttons out in its bar below the form.
    saveButton = new QPushButton(u"Save"_s, column);
    saveButton->setObjectName(u"saveButton"_s);
    saveButton->setDefault(true);
    saveButton->setProperty("primary", true);
    saveButton->setIconSize(QSize(Metrics::buttonIconSize, Metrics::buttonIconSize));
    cancelButton = new QPushButton(u"Cancel"_s, column);
    cancelButton->setObjectName(u"cancelButton"_s);

    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (!saving)
            _save();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        if (!saving)
            _close(std::nullopt);
    });
}

void AddDevicePage::_applyColours()
{
    const ErrorColours colours = themeErrorColours(themeModeNotifier().value());
    errorBox->setStyleSheet(u"QFrame#errorBox { background: %1; border-radius: 8px; } QLabel { color: %2; }"_s.arg(
        colours.container.name(), colours.onContainer.name()));
    errorIcon->setPixmap(MaterialIcons::pixmap(u"error"_s, 20, colours.onContainer));
}

void AddDevicePage::_render()
{
    errorBox->setVisible(error.has_value());
    // The last text stays in the hidden box: its room does not shrink when the error goes.
    if (error)
        errorLabel->setText(*error);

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
        // On the accent fill of the main action.
        saveButton->setIcon(MaterialIcons::icon(u"save"_s, themeAccent(themeModeNotifier().value()).onFill));
    }
}

void AddDevicePage::_turnSpinner()
{
    const QColor ink = palette().color(QPalette::Disabled, QPalette::ButtonText);
    saveButton->setIcon(QIcon(BusyIndicator::frame(36, spinnerAngle, ink)));
    spinnerAngle = (spinnerAngle + 12) % 360;
}

// --- Saving

DeviceEntry AddDevicePage::_entry() const
{
    DeviceEntry entry;
    entry.kind = type;
    entry.active = activeSwitch->value();
    if (fiscalForm)
        fiscalForm->fillEntry(entry);
    else
        targetForm->fillEntry(entry);
    return entry;
}

bool AddDevicePage::_validate()
{
    const QList<FieldProblem> problems = DeviceFieldRules::check(_entry());
    if (fiscalForm)
        fiscalForm->showProblems(problems);
    else
        targetForm->showProblems(problems);
    return problems.isEmpty();
}

DeviceRecord AddDevicePage::_buildPayload() const
{
    return DeviceFieldRules::record(_entry());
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
        errorField = outcome.field;
        if (errorField)
            errorFieldValue = _valueOf(_entry(), *errorField);
        _render();
        co_return;
    }
    _render();
    _close(outcome.saved);
}

void AddDevicePage::_onEdited()
{
    if (!error || !errorField || _valueOf(_entry(), *errorField) == errorFieldValue)
        return;
    error.reset();
    errorField.reset();
    _render();
}

QString AddDevicePage::_valueOf(const DeviceEntry &entry, DeviceField field)
{
    switch (field) {
    case DeviceField::serialId:
        return entry.serialId;
    case DeviceField::name:
        return entry.name;
    case DeviceField::address:
    case DeviceField::tcpPort:
        // A networked device's target is its address and port together.
        return u"%1:%2"_s.arg(entry.address, entry.tcpPort);
    case DeviceField::port:
        return u"%1 %2"_s.arg(entry.manualPort).arg(entry.port);
    case DeviceField::baudRate:
        return entry.baudRate.toString();
    case DeviceField::dataBits:
        return entry.dataBits.toString();
    case DeviceField::parity:
        return entry.parity.toString();
    case DeviceField::stopBits:
        return entry.stopBits.toString();
    case DeviceField::path:
        return entry.path;
    case DeviceField::bak:
        return entry.bak;
    }
    return QString();
}

void AddDevicePage::_focusFirstEmptyField()
{
    // The forms make their fields in the order they are read.
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        if (field->isVisibleTo(this) && field->isEnabled() && field->text().isEmpty()) {
            field->setFocus();
            return;
        }
    }
}

void AddDevicePage::keyPressEvent(QKeyEvent *event)
{
    QWidget *focused = focusWidget();
    const bool inField = qobject_cast<QLineEdit *>(focused) || qobject_cast<QComboBox *>(focused);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && inField && event->modifiers() == Qt::NoModifier) {
        if (!saving)
            _save();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (!saving)
            _close(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddDevicePage::_showNotice(const QString &text)
{
    Q_EMIT notice(text);
    if (MyApp *app = MyApp::of(this))
        app->showSnackBar(text);
}

void AddDevicePage::_close(std::optional<DeviceRecord> record)
{
    if (fiscalForm)
        fiscalForm->stop();
    QPointer<AddDevicePage> self(this);
    MyApp *app = MyApp::of(this);
    if (record)
        Q_EMIT saved(*record);
    else
        Q_EMIT cancelled();
    if (self && app && app->currentScreen() == this)
        app->pop();
}
