#pragma once

#include "catalogue/ModelCatalogue.h"
#include "common/Records.h"
#include "server/DeviceEditing.h"
#include "store/DatabaseService.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class BusyIndicator;
class HomePage;
class QCheckBox;
class QComboBox;
class QCompleter;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTimer;
class QToolButton;
class SocketService;
class _ActiveSwitch;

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
class AddDevicePage : public QWidget
{
    Q_OBJECT
public:
    struct Timings
    {
        std::chrono::milliseconds portWatch{1'000};        // how often the serial lines are listed
        std::chrono::milliseconds newBadge{15'000};        // how long a new line shows "new"
        std::chrono::milliseconds catalogueOpen{10'000};   // the catalogue server's time to answer
    };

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
    // The home screen's editor opener (HomePage::setEditorOpener): the editor for a kind or a
    // record, saving within the home controller's account.
    static void openFromHome(HomePage *home, const QString &deviceType, const std::optional<DeviceRecord> &device,
                             std::function<void(const DeviceRecord &)> onSaved);

    static constexpr int columnWidth = 560;
    static const QList<int> baudRates;
    static const QList<int> dataBitChoices;
    static const QStringList parityChoices;
    static const QStringList stopBitChoices;

    // "Fiscal Printer", "Pay Terminal", …, or "Device" for an unknown type.
    static QString kindName(const QString &deviceType);
    // The form's start settings: the stored device when editing; when adding, the defaults of the
    // type with the preset's line settings laid over them.
    static QVariantMap startSettings(const QString &deviceType, const std::optional<DeviceRecord> &device,
                                     const std::optional<QVariantMap> &preset);

    QString deviceType() const { return type; }
    bool isEditing() const { return editedDevice.has_value(); }
    bool isSaving() const { return saving; }
    bool isCatalogueLoading() const { return catalogueLoading; }
    // The page has done what it does on opening: ports listed, printers listed, the catalogue
    // fetched and a preset's name suggested.
    bool isReady() const { return opened && !catalogueLoading && !printerScanning && !suggestingName; }
    std::optional<QString> errorText() const { return error; }
    QStringList shownPorts() const { return shown; }
    QString chosenPort() const { return portChoice; }
    QString vendor() const { return vendorKey; }
    QString modelId() const { return model.id; }
    QString modelName() const { return model.name; }
    QString modelImage() const { return model.image; }
    QString modelImages() const { return model.images; }
    const EditorCatalogue &catalogue() const { return catalogueTable; }
    // Ports marked "new" at the moment.
    QStringList newPorts() const { return newMarks.keys(); }

    // --- Steps (run by the page; tests call them directly)
    // Lists the serial lines again and shows the free ones.
    void _scanPorts();
    // One pass of the one-second port watch.
    void _watchPorts();
    // Lists the OS printers ("local").
    QCoro::Task<> _loadPrinters();
    // Fetches the model catalogue of the device type, then fills a preset's model and name.
    QCoro::Task<> _fetchModels();
    QCoro::Task<> _save();
    // The record Save would store.
    DeviceRecord _buildPayload() const;
    // Runs every check of the form and shows the messages; true when all pass.
    bool _validate();
    // The free ports of a list: those no other device of the domain uses.
    QStringList _freePorts(const QStringList &ports) const;
    void _chooseVendor(const QString &key);
    void _chooseModel(const CatalogueEntry &entry);
    void _clearModel();
    void _choosePort(const QString &port);
    void _browse(QLineEdit *field);
    void _scanNetwork();

Q_SIGNALS:
    void saved(const DeviceRecord &record);
    void cancelled();
    // A short notice after saving ("Device saved. Will register when connected."); the page also
    // shows it on its window's snack bar.
    void notice(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildForm(QWidget *column);
    void _buildFiscalFields(QWidget *column, class QVBoxLayout *layout);
    void _buildTargetFields(QWidget *column, class QVBoxLayout *layout);
    void _render();
    void _renderPortMenu();
    void _renderModelField();
    void _applyColours();
    void _close(std::optional<DeviceRecord> record);
    void _showNotice(const QString &text);
    void _applyPresetModel();
    QCoro::Task<> _suggestPresetName();
    QString _vendorLabelOrKey() const;
    QStringList _enumeratePorts(bool *ok) const;
    QLabel *_message(const QString &objectName, QWidget *parent);
    void _turnSpinner();

    QString type;
    DeviceEditing editing;
    std::optional<DeviceRecord> editedDevice;
    std::optional<QVariantMap> preset;
    Timings timings;

    // Form state that is not held by a text field.
    QString vendorKey;
    CatalogueEntry model; // id, name, image and picture-list text; empty texts when unset
    bool datecsX = false;
    bool manualPort = false;
    QString portChoice;
    bool networkMode = false;
    QString osPrinter;
    std::optional<QString> error;
    bool saving = false;
    bool portScanning = false;
    bool printerScanning = false;
    bool catalogueLoading = false;
    bool suggestingName = false;
    bool opened = false;
    EditorCatalogue catalogueTable;
    QStringList shown;
    QStringList lastEnumerated;
    QHash<QString, qint64> newMarks; // port -> when first seen (ms of `clock`)
    QElapsedTimer clock;
    QList<std::pair<QString, QString>> printers; // (value, shown name)
    bool validated = false; // messages show once Save was pressed

    // Widgets (null where the type has no such field).
    QFrame *errorBox = nullptr;
    QLabel *errorLabel = nullptr;
    QComboBox *vendorCombo = nullptr;
    QLineEdit *modelField = nullptr;
    QCompleter *modelCompleter = nullptr;
    QStandardItemModel *modelList = nullptr;
    QPushButton *modelClear = nullptr;
    QLineEdit *printerNameField = nullptr;
    QLabel *printerNameError = nullptr;
    QCheckBox *datecsXCheck = nullptr;
    QPushButton *serialModeButton = nullptr;
    QPushButton *networkModeButton = nullptr;
    QWidget *networkBox = nullptr;
    QLineEdit *addressField = nullptr;
    QLabel *addressError = nullptr;
    QLineEdit *networkPortField = nullptr;
    QLabel *networkPortError = nullptr;
    QPushButton *scanNetworkButton = nullptr;
    QWidget *serialBox = nullptr;
    QLineEdit *manualPortField = nullptr;
    QLabel *manualPortError = nullptr;
    QWidget *portListBox = nullptr;
    QPushButton *portButton = nullptr;
    QMenu *portMenu = nullptr;
    QLabel *portError = nullptr;
    QPushButton *reloadPortsButton = nullptr;
    QCheckBox *manualPortCheck = nullptr;
    QComboBox *baudCombo = nullptr;
    QComboBox *dataBitsCombo = nullptr;
    QComboBox *parityCombo = nullptr;
    QComboBox *stopBitsCombo = nullptr;
    QList<QLabel *> lineSettingErrors;
    QLineEdit *rawNameField = nullptr;
    QLabel *rawNameError = nullptr;
    QLineEdit *rawPathField = nullptr;
    QLabel *rawPathError = nullptr;
    QLineEdit *archivePathField = nullptr;
    QLabel *archivePathError = nullptr;
    QComboBox *printerCombo = nullptr;
    QLabel *printerError = nullptr;
    QPushButton *refreshPrintersButton = nullptr;
    _ActiveSwitch *activeSwitch = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QTimer *portWatchTimer = nullptr;
    QTimer *spinnerTimer = nullptr;
    int spinnerAngle = 0;
    QList<QLabel *> messages;
};
