#pragma once

#include "catalogue/ModelCatalogue.h"
#include "common/Records.h"
#include "account/DeviceEditing.h"
#include "store/DeviceFieldRules.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <optional>

class PortWatch;
class QCheckBox;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QMenu;
class ButtonSpinner;
class QPushButton;
class QStandardItemModel;

// The device editor's fields of a fiscal printer ("serial") or pay terminal ("pos"): vendor and
// model from the model catalogue, the name, the Datecs X series box, and how the device is
// reached, either a serial line (chosen from the free lines of the port watch, or typed by hand)
// with its line settings, or a network address and port.
//
// On start() it lists the serial lines and keeps watching them, and fetches the catalogue of the
// device type; with a preset found by the line scan it then fills the preset's model and suggests
// a name.
class FiscalDeviceForm : public QWidget
{
    Q_OBJECT
public:
    struct Timings
    {
        std::chrono::milliseconds portWatch{1'000};        // how often the serial lines are listed
        std::chrono::milliseconds newBadge{15'000};        // how long a new line shows "new"
        std::chrono::milliseconds catalogueOpen{10'000};   // the catalogue server's time to answer
    };

    // `start`: the start settings of the editor (the stored device, or the defaults with a
    // preset's line settings); `device`: the stored record when editing.
    FiscalDeviceForm(const QString &deviceType, DeviceEditing editing, const std::optional<DeviceRecord> &device,
                     std::optional<QVariantMap> preset, const QVariantMap &start, Timings timings,
                     QWidget *parent = nullptr);
    ~FiscalDeviceForm() override;

    // What the form does on opening: lists the lines, starts the watch, fetches the catalogue.
    void start();
    // Stops the port watch (the editor closes).
    void stop();
    // The form's entries, for the field rules (DeviceFieldRules).
    void fillEntry(DeviceEntry &entry) const;
    // Shows each problem under its field and hides the other messages.
    void showProblems(const QList<FieldProblem> &problems);

    // The catalogue is being fetched or a preset's name being suggested.
    bool isBusy() const { return catalogueLoading || suggestingName; }
    bool isCatalogueLoading() const { return catalogueLoading; }
    QStringList shownPorts() const;
    QStringList newPorts() const;
    QString chosenPort() const { return portChoice; }
    QString vendor() const { return vendorKey; }
    const CatalogueEntry &chosenModel() const { return model; }
    const EditorCatalogue &catalogue() const { return catalogueTable; }

    // What the user does: choose a vendor, a catalogue model, a port of the list.
    void chooseVendor(const QString &key);
    void chooseModel(const CatalogueEntry &entry);
    void choosePort(const QString &port);

Q_SIGNALS:
    // A line was chosen from the list of ports.
    void portChosen();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build();
    void _render();
    void _renderPortMenu();
    void _renderModelField();
    void _applyColours();
    void _clearModel();
    void _scanNetwork();
    // Fetches the model catalogue of the device type, then fills a preset's model and name.
    QCoro::Task<> _fetchModels();
    void _applyPresetModel();
    QCoro::Task<> _suggestPresetName();
    QString _vendorLabelOrKey() const;
    QLabel *_message(const QString &objectName, QWidget *parent);

    QString type;
    DeviceEditing editing;
    std::optional<QVariantMap> preset;
    Timings timings;
    PortWatch *portWatch;

    // Form state that is not held by a text field.
    QString vendorKey;
    CatalogueEntry model; // id, name, image and picture-list text; empty texts when unset
    bool datecsX = false;
    bool manualPort = false;
    QString portChoice;
    bool networkMode = false;
    bool catalogueLoading = false;
    bool suggestingName = false;
    EditorCatalogue catalogueTable;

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
    ButtonSpinner *reloadSpinner = nullptr;
    QCheckBox *manualPortCheck = nullptr;
    QComboBox *baudCombo = nullptr;
    QComboBox *dataBitsCombo = nullptr;
    QComboBox *parityCombo = nullptr;
    QComboBox *stopBitsCombo = nullptr;
    QList<QLabel *> lineSettingErrors;
    QList<QLabel *> messages;
};
