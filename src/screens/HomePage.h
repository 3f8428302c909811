#pragma once

#include "common/Records.h"
#include "screens/DeviceRowDelegate.h"
#include "account/DeviceSelection.h"
#include "account/HomeController.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CredentialService;
class DeviceCommands;
class DeviceListPane;
class QDialog;
class QLabel;
class QListWidget;
class QScrollArea;
class QToolButton;

// The bridge's main screen while an account is signed in: the account's devices on the left, each
// with its kind's icon and a dot for its state; the selected device in detail on the right with its
// actions. It owns the account's HomeController and draws what the controller publishes; every
// redraw follows a change of the controller's observables, nothing polls.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    // The device editor: opens it for a kind (add) or a record (edit) and hands the saved record
    // to the callback. When adding, `preset` carries what a line scan found (Add in "Scan serial
    // lines"). Empty: "Add Device" and "Edit" are disabled.
    using EditorOpener = std::function<void(HomePage *page, const QString &kind, const std::optional<DeviceRecord> &record,
                                            const std::optional<QVariantMap> &preset,
                                            std::function<void(const DeviceRecord &saved)> onSaved)>;
    // Where the tray icon is on the screen, for the EDI progress popup. Empty, or absent, places
    // the popup in the corner of the work area.
    using TrayRectSource = std::function<std::optional<QRectF>()>;

    HomePage(std::shared_ptr<CredentialService> credentials, const Login &login, HomeTimings timings = {},
             EditorOpener editorOpener = {}, TrayRectSource trayRect = {}, QWidget *parent = nullptr);
    ~HomePage() override;

    // The dots' colours (the shared status colours of the bridge's windows).
    static const QColor green;
    static const QColor red;

    // The device list's row carries the device's serial id in this role.
    static constexpr int SerialRole = DeviceRowDelegate::SerialRole;

    HomeController *controller() const { return home; }


    // --- Selection
    QString selectedSid() const { return selection.selected(); }
    QString selectionFile() const { return selection.filePath(); }
    // What a click on a row does: selects the device and remembers it in the selection file.
    void selectDevice(const QString &serialId);

    // Widgets the tests look at.
    QListWidget *deviceListWidget() const;
    QWidget *detailPane() const { return detail; }
    // The title bar's "Add Device" button, whose menu the empty account's button opens too.
    QToolButton *addDeviceButton() const { return addButton; }
    QLabel *accountLabel() const;
    QLabel *connectionIcon() const;
    // "Not connected to the service — retrying", shown across the top while the link is down.
    QLabel *serviceBannerLabel() const { return serviceBanner; }

Q_SIGNALS:
    // The screen was drawn again from the controller's state.
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TestHomePage;

    // --- The pieces the screen is drawn from
    QColor _dotColor(const DeviceRecord &record) const;
    QString _presenceLabel(const DeviceRecord &record) const;
    std::optional<DeviceRecord> _selectedDevice() const;

    // --- Actions
    void _onDeleteDevice(const DeviceRecord &record);
    void _logout();
    // "Scan serial lines": probes the lines no device of the account uses and opens the editor
    // with the preset of the device the user adds.
    void _scanForDevices();
    // Opens the error list of an EDI device; the screen is drawn again once it has been closed.
    QCoro::Task<> _openEdiErrors(DeviceRecord record);
    // The progress popup's refused link: brings the window up, selects the device (without
    // writing the selection file) and opens its error list.
    void _openEdiErrorsFromPopup(const QString &serialId);

    QWidget *_buildTitleBar();
    void _afterDevicesLoaded();
    void _redraw();
    void _fillList();
    void _buildDeviceDetail();
    void _onAddDevice(const QString &kind, const std::optional<QVariantMap> &preset = std::nullopt);
    void _onEditDevice(const DeviceRecord &record);
    void _openEditor(const QString &kind, const std::optional<DeviceRecord> &record,
                     const std::optional<QVariantMap> &preset = std::nullopt);
    QCoro::Task<> _delete(DeviceRecord record);
    QCoro::Task<> _logoutConfirmed();
    void _adjustWindowForDpi();
    void _scheduleRedraw();

    std::shared_ptr<CredentialService> credentials;
    Login login;
    EditorOpener editorOpener;
    TrayRectSource trayRect;
    HomeController *home;
    DeviceSelection selection;

    bool firstShow = true;
    bool redrawQueued = false;

    DeviceCommands *commands = nullptr;
    DeviceListPane *listPane = nullptr;
    QLabel *serviceBanner = nullptr;
    QScrollArea *detailScroll = nullptr;
    QWidget *detail = nullptr;
    QToolButton *addButton = nullptr;
};
