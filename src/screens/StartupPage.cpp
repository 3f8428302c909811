#include "screens/StartupPage.h"

#include "ui/MyApp.h"
#include "logging/DebugPrint.h"
#include "ui/BusyIndicator.h"
#include "screens/ScreenNavigation.h"
#include "executor/FiscalSimulator.h"
#include "store/CredentialService.h"
#include "store/EncryptionService.h"
#include "store/StoreError.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

StartupPage::StartupPage(QWidget *parent)
    : QWidget(parent), credentials(std::make_shared<CredentialService>(DatabaseService(QString(), FiscalSimulator::testMode()), EncryptionService())),
      body(new QStackedWidget(this)), problemText(new QLabel(this)),
      retryButton(new QPushButton(QStringLiteral("Try again"), this)),
      resetButton(new QPushButton(QStringLiteral("Reset stored login"), this))
{
    setObjectName(QStringLiteral("startupPage"));

    auto *waiting = new QWidget(body);
    auto *waitingLayout = new QVBoxLayout(waiting);
    auto *indicator = new BusyIndicator(40, waiting);
    indicator->setObjectName(QStringLiteral("startupProgress"));
    waitingLayout->addWidget(indicator, 0, Qt::AlignCenter);

    auto *problem = new QWidget(body);
    problem->setObjectName(QStringLiteral("startupProblem"));
    auto *problemLayout = new QVBoxLayout(problem);
    problemText->setObjectName(QStringLiteral("startupError"));
    problemText->setWordWrap(true);
    problemText->setAlignment(Qt::AlignCenter);
    problemText->setMaximumWidth(480);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    resetButton->setObjectName(QStringLiteral("resetKeyButton"));
    problemLayout->addStretch(1);
    problemLayout->addWidget(problemText, 0, Qt::AlignHCenter);
    problemLayout->addSpacing(16);
    problemLayout->addWidget(retryButton, 0, Qt::AlignHCenter);
    problemLayout->addWidget(resetButton, 0, Qt::AlignHCenter);
    problemLayout->addStretch(1);

    body->addWidget(waiting);
    body->addWidget(problem);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);

    connect(retryButton, &QPushButton::clicked, this, [this] {
        body->setCurrentIndex(0);
        _boot();
    });
    connect(resetButton, &QPushButton::clicked, this, &StartupPage::_resetKey);
    QTimer::singleShot(0, this, &StartupPage::_boot);
}

StartupPage::~StartupPage() = default;

QString StartupPage::setAsideKeyPath()
{
    return EncryptionService::keyFilePath() + QStringLiteral(".unusable");
}

void StartupPage::_boot()
{
    try {
        credentials->init();
    } catch (const StoreError &error) {
        debugPrint(QStringLiteral("[App] The key of the stored login cannot be used: %1").arg(error.message()));
        _showProblem(QStringLiteral("The key of the stored login cannot be used: %1\n\n"
                                    "Resetting sets the key file aside and asks for the login again.")
                         .arg(error.message()),
                     true);
        return;
    }
    std::optional<Login> login;
    try {
        login = credentials->load();
    } catch (const StoreError &error) {
        debugPrint(QStringLiteral("[App] The stored login cannot be read: %1").arg(error.message()));
        _showProblem(QStringLiteral("The stored login cannot be read: %1").arg(error.message()), false);
        return;
    }
    if (login)
        _goHome(*login);
    else
        _goCredentials();
}

void StartupPage::_goCredentials()
{
    openLoginScreen(MyApp::of(this), credentials);
}

void StartupPage::_goHome(const Login &login)
{
    openHomeScreen(MyApp::of(this), credentials, login);
}

void StartupPage::_showProblem(const QString &text, bool offerReset)
{
    problemText->setText(text);
    resetButton->setVisible(offerReset);
    retryButton->setVisible(!offerReset);
    body->setCurrentIndex(1);
}

void StartupPage::_resetKey()
{
    const QString keyFile = EncryptionService::keyFilePath();
    const QString aside = setAsideKeyPath();
    QFile::remove(aside);
    if (!QFile::rename(keyFile, aside) && QFile::exists(keyFile)) {
        _showProblem(QStringLiteral("The key file %1 cannot be set aside. Move or delete it, then start again.")
                         .arg(keyFile),
                     false);
        return;
    }
    debugPrint(QStringLiteral("[App] Unusable key file set aside as %1; a new key is made").arg(aside));
    body->setCurrentIndex(0);
    _boot();
}
