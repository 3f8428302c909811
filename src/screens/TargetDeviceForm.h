#pragma once

#include "common/Records.h"
#include "store/DeviceFieldRules.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class ButtonSpinner;
class QPushButton;

// The device editor's fields of the target kinds: a shared printer ("parallel"), an OS printer
// ("local"), a local path ("path"), a shared folder ("share") or an EDI folder ("edi"). Each has
// a name; a shared printer a printer path, an OS printer one of the printers the OS lists, a
// folder its path (picked with the folder picker or typed), an EDI folder also its Bak folder.
class TargetDeviceForm : public QWidget
{
    Q_OBJECT
public:
    // `device`: the stored record when editing.
    TargetDeviceForm(const QString &deviceType, const std::optional<DeviceRecord> &device,
                     QWidget *parent = nullptr);
    ~TargetDeviceForm() override;

    // What the form does on opening: an OS printer's form lists the printers.
    void start();
    // The form's entries, for the field rules (DeviceFieldRules).
    void fillEntry(DeviceEntry &entry) const;
    // Shows each problem under its field and hides the other messages.
    void showProblems(const QList<FieldProblem> &problems);
    // The OS printers are being listed.
    bool isBusy() const { return printerScanning; }

Q_SIGNALS:
    // Something the form tried failed; the editor shows `text` in its error box.
    void failed(const QString &text);

private:
    void _build();
    void _render();
    void _applyColours();
    // Lists the OS printers ("local").
    QCoro::Task<> _loadPrinters();
    void _browse(QLineEdit *field);
    QLabel *_message(const QString &objectName);

    QString type;
    QString osPrinter;
    bool printerScanning = false;
    QList<std::pair<QString, QString>> printers; // (value, shown name)

    QLineEdit *rawNameField = nullptr;
    QLabel *rawNameError = nullptr;
    QLineEdit *rawPathField = nullptr;
    QLabel *rawPathError = nullptr;
    QLineEdit *archivePathField = nullptr;
    QLabel *archivePathError = nullptr;
    QComboBox *printerCombo = nullptr;
    QLabel *printerError = nullptr;
    QPushButton *refreshPrintersButton = nullptr;
    ButtonSpinner *refreshSpinner = nullptr;
    QList<QLabel *> messages;
};
