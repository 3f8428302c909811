#pragma once

#include "common/Records.h"

#include <QWidget>

#include <memory>

class CredentialService;
class QLabel;
class QPushButton;
class QStackedWidget;

// The first screen: a progress indicator while the stored login is read, then the home screen
// (a login is stored) or the login screen (none). It makes the window's one CredentialService,
// which it hands on to the screen that replaces it.
//
// When the key of the stored login cannot be used (its file does not hold a key), the screen
// says so and offers "Reset stored login": the unusable key file is set aside (renamed, not
// deleted), a new key is made and the login screen asks for the login again. A store that
// cannot be read offers "Try again".
class StartupPage : public QWidget
{
    Q_OBJECT
public:
    explicit StartupPage(QWidget *parent = nullptr);
    ~StartupPage() override;

    std::shared_ptr<CredentialService> credentialService() const { return credentials; }

    // Reads the stored login and moves on; runs once, as soon as the event loop turns after the
    // screen is built (the window is hidden at start, but the bridge logs in all the same).
    void _boot();
    void _goCredentials();
    void _goHome(const Login &login);

    // The unusable key file is renamed to this.
    static QString setAsideKeyPath();

private:
    void _showProblem(const QString &text, bool offerReset);
    void _resetKey();

    std::shared_ptr<CredentialService> credentials;
    QStackedWidget *body;
    QLabel *problemText;
    QPushButton *retryButton;
    QPushButton *resetButton;
};
