#pragma once

#include "store/LegacyImportService.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CredentialService;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

// The login screen: server domain, user name and password, tested with one real login against
// the service before anything is stored. Only an accepted login is stored (domain and user name
// trimmed, the password as typed); then the on-saved callback opens the home screen.
//
// While the test login runs ("Connecting…") the button, the import and Enter do nothing.
class CredentialsPage : public QWidget
{
    Q_OBJECT
public:
    // Called after an accepted login was stored: the page (to find the window), the trimmed
    // domain and user name, and the password.
    using OnSaved = std::function<void(QWidget *context, const QString &domain, const QString &username,
                                       const QString &password)>;

    CredentialsPage(std::shared_ptr<CredentialService> credentials, OnSaved onSaved, QWidget *parent = nullptr);
    // `legacyImport` reads the previous generation's settings (the default: this build's).
    CredentialsPage(std::shared_ptr<CredentialService> credentials, OnSaved onSaved,
                    LegacyImportService legacyImport, QWidget *parent = nullptr);
    ~CredentialsPage() override;

    static constexpr int columnWidth = 480;
    static constexpr const char *domainHint = "bridge.example.com";

    // Fills the fields from the stored login, if any.
    void _loadExisting();
    // Validates the form, tries the login, stores it and calls the on-saved callback.
    QCoro::Task<> _save();
    // Imports the previous generation's account and devices, then logs in when it can.
    QCoro::Task<> _importLegacy();

    bool isSaving() const { return saving; }
    // Whether the look for the previous generation's settings file has finished.
    bool hasLookedForLegacyFile() const { return legacyLookupDone; }

private:
    void _buildForm(QWidget *column);
    // Shows "Required" under each field that is empty; true when none is.
    bool _validate();
    // Brings every widget in line with the state below.
    void _render();
    void _applyColours();
    void _turnSpinner();
    // Looks for the previous generation's settings file; the import button shows once found.
    QCoro::Task<> _findLegacyFile();

    std::shared_ptr<CredentialService> credentials;
    OnSaved onSaved;
    LegacyImportService legacyImport;

    bool obscurePassword = true;
    bool loading = true; // until the stored login has been looked at
    bool saving = false;
    std::optional<QString> errorText;
    std::optional<QString> legacyFile;
    bool legacyLookupDone = false;

    QToolButton *importButton = nullptr;
    QStackedWidget *body = nullptr;
    QLineEdit *domainField = nullptr;
    QLineEdit *userField = nullptr;
    QLineEdit *passwordField = nullptr;
    QAction *passwordVisibility = nullptr;
    QLabel *domainError = nullptr;
    QLabel *userError = nullptr;
    QLabel *passwordError = nullptr;
    QFrame *errorBox = nullptr;
    QLabel *errorIcon = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *saveButton = nullptr;
    QTimer *spinnerTimer = nullptr;
    int spinnerAngle = 0;
};
