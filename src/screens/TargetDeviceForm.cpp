#include "screens/TargetDeviceForm.h"

#include "platform/FolderPicker.h"
#include "platform/PrinterService.h"
#include "platform/Seam.h"
#include "screens/EditorFormParts.h"
#include "store/DeviceFields.h"
#include "ui/ButtonSpinner.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;
using EditorFormParts::caption;
using EditorFormParts::clearOnEdit;
using EditorFormParts::smallPrint;
using EditorFormParts::textField;

TargetDeviceForm::TargetDeviceForm(const QString &deviceType, const std::optional<DeviceRecord> &device,
                                   QWidget *parent)
    : QWidget(parent), type(deviceType)
{
    setObjectName(u"targetForm"_s);
    const DeviceRecord stored = device.value_or(DeviceRecord());
    if (type == u"local")
        osPrinter = DeviceFields::text(stored, u"raw_path"_s);

    _build();

    // Start texts of the fields.
    rawNameField->setText(DeviceFields::text(stored, u"raw_name"_s));
    if (rawPathField)
        rawPathField->setText(DeviceFields::text(stored, u"raw_path"_s));
    if (archivePathField)
        archivePathField->setText(DeviceFields::text(stored, u"archive_path"_s));

    connect(&themeModeNotifier(), &ObservableBase::changed, this, [this] {
        _applyColours();
        _render();
    });
    _applyColours();
    _render();
}

TargetDeviceForm::~TargetDeviceForm() = default;

void TargetDeviceForm::start()
{
    if (type == u"local")
        _loadPrinters();
}

QLabel *TargetDeviceForm::_message(const QString &objectName)
{
    QLabel *label = EditorFormParts::message(objectName, this);
    messages.append(label);
    return label;
}

void TargetDeviceForm::_build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Metrics::fieldGap);
    const int groupSpacing = Metrics::groupGap - Metrics::fieldGap;

    auto browseRow = [&](QLineEdit *field, const QString &objectName) {
        auto *row = new QHBoxLayout;
        row->setSpacing(Metrics::buttonGap);
        auto *browse = new QPushButton(u"Browse"_s, this);
        browse->setObjectName(objectName);
        browse->setIcon(MaterialIcons::icon(u"folder_open"_s));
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
    layout->addWidget(caption(nameTitle, this));
    rawNameField = textField(u"rawNameField"_s, nameHint, QString(), this);
    layout->addWidget(rawNameField);
    rawNameError = _message(u"rawNameError"_s);
    layout->addWidget(rawNameError);
    clearOnEdit(rawNameField, rawNameError);
    layout->addSpacing(groupSpacing);

    if (type == u"parallel") {
        layout->addWidget(caption(u"Printer Path"_s, this));
        rawPathField = textField(u"rawPathField"_s, u"\\\\server\\printer"_s, QString(), this);
        layout->addWidget(rawPathField);
    } else if (type == u"local") {
        layout->addWidget(caption(u"OS Printer"_s, this));
        auto *row = new QHBoxLayout;
        row->setSpacing(Metrics::buttonGap);
        printerCombo = new QComboBox(this);
        printerCombo->setObjectName(u"printerCombo"_s);
        printerCombo->setMinimumHeight(Metrics::controlHeight);
        refreshPrintersButton = new QPushButton(u"Refresh Printers"_s, this);
        refreshPrintersButton->setObjectName(u"refreshPrintersButton"_s);
        refreshSpinner = new ButtonSpinner(refreshPrintersButton, MaterialIcons::icon(u"refresh"_s));
        row->addWidget(printerCombo, 1);
        row->addWidget(refreshPrintersButton);
        layout->addLayout(row);
        printerError = _message(u"printerError"_s);
        layout->addWidget(printerError);
        connect(printerCombo, &QComboBox::activated, this, [this](int index) {
            osPrinter = printerCombo->itemData(index).toString();
            printerError->hide();
        });
        connect(refreshPrintersButton, &QPushButton::clicked, this, [this] {
            if (!printerScanning)
                _loadPrinters();
        });
    } else if (type == u"path" || type == u"share") {
        layout->addWidget(caption(u"Path"_s, this));
        rawPathField = textField(u"rawPathField"_s, u"Choose Folder"_s, QString(), this);
        layout->addLayout(browseRow(rawPathField, u"browseButton"_s));
    } else if (type == u"edi") {
        layout->addWidget(caption(u"EDI Folder"_s, this));
        rawPathField = textField(u"rawPathField"_s, u"Watched for incoming *.xml"_s, QString(), this);
        layout->addLayout(browseRow(rawPathField, u"browseButton"_s));
        rawPathError = _message(u"rawPathError"_s);
        layout->addWidget(rawPathError);
        layout->addSpacing(groupSpacing);
        layout->addWidget(caption(u"Bak Folder"_s, this));
        archivePathField = textField(u"archivePathField"_s, u"Sent files are moved here"_s, QString(), this);
        layout->addLayout(browseRow(archivePathField, u"archiveBrowseButton"_s));
        archivePathError = _message(u"archivePathError"_s);
        layout->addWidget(archivePathError);
        clearOnEdit(archivePathField, archivePathError);
        layout->addWidget(smallPrint(
            u"Every *.xml that appears in the EDI folder is sent to the server once it has stopped changing, then "
            u"moved to the Bak folder. A file the server refuses stays in the EDI folder and is tried again after "
            u"1, 2, 4, 8… minutes, 12 attempts at most (again at once if it is replaced or edited); one that could "
            u"not be sent at all is retried every minute."_s,
            u"ediNote"_s, this));
    }
    if (rawPathField && !rawPathError) {
        rawPathError = _message(u"rawPathError"_s);
        layout->addWidget(rawPathError);
    }
    if (rawPathField)
        clearOnEdit(rawPathField, rawPathError);
}

void TargetDeviceForm::_applyColours()
{
    const QString message = EditorFormParts::messageStyle();
    for (QLabel *label : std::as_const(messages))
        label->setStyleSheet(message);
}

void TargetDeviceForm::_render()
{
    if (!printerCombo)
        return;
    printerCombo->clear();
    for (const auto &printer : std::as_const(printers))
        printerCombo->addItem(printer.second, printer.first);
    printerCombo->setPlaceholderText(printerScanning      ? u"Scanning printers…"_s
                                     : printers.isEmpty() ? u"No printers found"_s
                                                          : u"Select a printer"_s);
    printerCombo->setCurrentIndex(osPrinter.isEmpty() ? -1 : printerCombo->findData(osPrinter));
    refreshSpinner->setBusy(printerScanning);
}

// --- Printers

QCoro::Task<> TargetDeviceForm::_loadPrinters()
{
    printerScanning = true;
    _render();
    QPointer<TargetDeviceForm> self(this);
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

// --- Folders

void TargetDeviceForm::_browse(QLineEdit *field)
{
    const QString current = field->text().trimmed();
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    QString failure;
    const QPointer<TargetDeviceForm> self(this);
    const QPointer<QLineEdit> target(field);
    const std::optional<QString> chosen = Seam<FolderPicker>::get().pickFolder(this, start, &failure);
    if (!self || !target)
        return; // the page went while the picker was open
    if (!failure.isEmpty()) {
        Q_EMIT failed(u"Could not open the folder picker: %1"_s.arg(failure));
        return;
    }
    if (chosen)
        field->setText(*chosen);
}

// --- Saving

void TargetDeviceForm::showProblems(const QList<FieldProblem> &problems)
{
    const QMap<DeviceField, QLabel *> labels{
        {DeviceField::name, rawNameError},
        {DeviceField::path, printerCombo ? printerError : rawPathError},
        {DeviceField::bak, archivePathError},
    };
    EditorFormParts::showProblems(messages, labels, problems);
}

void TargetDeviceForm::fillEntry(DeviceEntry &entry) const
{
    entry.name = rawNameField->text();
    if (printerCombo)
        entry.path = printerCombo->currentIndex() >= 0 ? printerCombo->currentData().toString() : QString();
    else if (rawPathField)
        entry.path = rawPathField->text();
    if (archivePathField)
        entry.bak = archivePathField->text();
}
