#pragma once

#include "catalogue/ModelCatalogue.h"
#include "common/Records.h"
#include "screens/FiscalDeviceForm.h"
#include "account/DeviceEditing.h"
#include "store/DatabaseService.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class HomePage;
class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;
class SocketService;
class TargetDeviceForm;
class ActiveSwitch;

// The form in which the user adds a device of one kind or edits a stored one: fiscal printers
// ("serial"), pay terminals ("pos"), shared printers ("parallel"), OS printers ("local"), local
// paths ("path"), shared folders ("share") and EDI folders ("edi").
//
// Opened with the device type, the device store of the account's domain, the server link (or
// nothing), and either the stored record to edit or, when adding, an optional preset found by the
// line scan (vendor, port, model name and line settings). Entries are checked only on Save.
// Saving checks the name against the server's device names (when the server answers), a
// networked device's target and a serial device's port against the other stored devices, then
// inserts the record, or withdraws the device from the server and updates its row, and
// announces it unless the keep-alive will. The page then emits saved() with the stored record
// (with `serial_id`, and `id` when edited) and, when it is a screen of a MyApp, pops itself.
// Cancel emits cancelled() and pops it the same way. Nothing is stored before Save succeeds.
//
// The fields of the kind are a form of their own (FiscalDeviceForm for fiscal printers and pay
// terminals, TargetDeviceForm for the others); the page holds the title, the error box, the
// active switch and Save/Cancel, and hands the save to DeviceEditing.
class AddDevicePage : public QWidget
{
    Q_OBJECT
public:
    // How often the serial lines are listed, how long a new line shows "new", and the catalogue
    // server's time to answer.
    using Timings = FiscalDeviceForm::Timings;

    AddDevicePage(const QString &deviceType, DatabaseService store, QPointer<SocketService> socket,
                  std::optional<DeviceRecord> device = std::nullopt, std::optional<QVariantMap> preset = std::nullopt,
                  QWidget *parent = nullptr);
    AddDevicePage(const QString &deviceType, DatabaseService store, QPointer<SocketService> socket,
                  std::optional<DeviceRecord> device, std::optional<QVariantMap> preset, Timings timings,
                  QWidget *parent = nullptr);
    AddDevicePage(const QString &deviceType, DeviceEditing editing, std::optional<DeviceRecord> device,
                  std::optional<QVariantMap> preset, Timings timings, QWidget *parent = nullptr);
    ~AddDevicePage() override;

    // Pushes a new editor onto the screen stack of the window that holds `over`; `onSaved` runs
    // with the saved record (the editor has popped itself by the time the stack shows again).
    // Nothing when `over` is not in a MyApp window.
    static AddDevicePage *open(QWidget *over, const QString &deviceType, DeviceEditing editing,
                               std::optional<DeviceRecord> device, std::optional<QVariantMap> preset,
                               std::function<void(const DeviceRecord &)> onSaved);
    // The home screen's editor opener (HomePage::EditorOpener): the editor for a kind (with a
    // line scan's preset) or a record, saving within the home controller's account.
    static void openFromHome(HomePage *home, const QString &deviceType, const std::optional<DeviceRecord> &device,
                             const std::optional<QVariantMap> &preset, std::function<void(const DeviceRecord &)> onSaved);

    static constexpr int columnWidth = 560;

    // "Fiscal Printer", "Pay Terminal", …, or "Device" for an unknown type.
    static QString kindName(const QString &deviceType);
    // The form's start settings: the stored device when editing; when adding, the defaults of the
    // type with the preset's line settings laid over them.
    static QVariantMap startSettings(const QString &deviceType, const std::optional<DeviceRecord> &device,
                                     const std::optional<QVariantMap> &preset);

    QString deviceType() const { return type; }
    bool isEditing() const { return editedDevice.has_value(); }
    bool isSaving() const { return saving; }
    bool isCatalogueLoading() const;
    // The page has done what it does on opening: ports listed, printers listed, the catalogue
    // fetched and a preset's name suggested.
    bool isReady() const;
    std::optional<QString> errorText() const { return error; }
    // The fiscal form's state (empty for the other kinds).
    QStringList shownPorts() const;
    QString chosenPort() const;
    QString vendor() const;
    QString modelId() const;
    QString modelName() const;
    QString modelImage() const;
    QString modelImages() const;
    const EditorCatalogue &catalogue() const;
    // Ports marked "new" at the moment.
    QStringList newPorts() const;

    // --- Steps (tests and the screen preview run them directly): what the user does on the
    // fiscal form (nothing on the other kinds).
    void _chooseVendor(const QString &key);
    void _chooseModel(const CatalogueEntry &entry);
    void _choosePort(const QString &port);

Q_SIGNALS:
    void saved(const DeviceRecord &record);
    void cancelled();
    // A short notice after saving ("Device saved. Will register when connected."); the page also
    // shows it on its window's snack bar.
    void notice(const QString &text);

protected:
    // Enter in a field saves, Esc cancels (as the Cancel button).
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> _save();
    // The user changed something: an error about a field goes once that field was corrected.
    void _onEdited();
    // What the entry holds in `field`, to tell whether the user changed it.
    static QString _valueOf(const DeviceEntry &entry, DeviceField field);
    // Puts the keyboard in the first empty field.
    void _focusFirstEmptyField();
    // What the form holds, field by field.
    DeviceEntry _entry() const;
    // The record Save would store.
    DeviceRecord _buildPayload() const;
    // Runs the field rules on the form and shows each problem under its field; true when none.
    bool _validate();
    void _buildForm(QWidget *column, const QVariantMap &start);
    void _render();
    void _applyColours();
    void _close(std::optional<DeviceRecord> record);
    void _showNotice(const QString &text);
    void _turnSpinner();

    QString type;
    DeviceEditing editing;
    std::optional<DeviceRecord> editedDevice;
    std::optional<QVariantMap> preset;
    Timings timings;

    std::optional<QString> error;
    // The field the error is about and what it held then.
    std::optional<DeviceField> errorField;
    QString errorFieldValue;
    bool saving = false;
    bool opened = false;

    // One of the two forms, by the kind.
    FiscalDeviceForm *fiscalForm = nullptr;
    TargetDeviceForm *targetForm = nullptr;
    QFrame *errorBox = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *errorIcon = nullptr;
    ActiveSwitch *activeSwitch = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QTimer *spinnerTimer = nullptr;
    int spinnerAngle = 0;
};
