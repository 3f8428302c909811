#include "LegacyFixtures.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "platform/fake/FakeMachineIdentity.h"
#include "ui/MyApp.h"
#include "ui/Theme.h"
#include "ui/ThemeWidgets.h"
#include "screens/CredentialsPage.h"
#include "screens/ScreenNavigation.h"
#include "screens/StartupPage.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/EncryptionService.h"
#include "store/LegacyImportService.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

template <typename T>
T *child(QWidget *root, const char *name)
{
    return root ? root->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

// A button's text as the user sees it: "&&" shows one ampersand, a single one marks a shortcut.
QString shownText(QPushButton *button)
{
    QString text = button->text();
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The window's screens in a throw-away folder (APPDATA, where the previous generation's settings
// are looked for, included), with a stand-in home screen that records how it was opened. The
// computer has no identity the old program's passwords could be read with until a test sets one.
struct Screens
{
    TempEnvironment env;
    LegacyFixtures::TempAppData appData;
    FakeMachineIdentity identity;
    ScopedSeam<MachineIdentity> scopedIdentity{&identity};
    QList<Login> homeLogins;
    std::shared_ptr<CredentialService> homeCredentials;
    bool loginScreenExistedAtHome = false;
    std::unique_ptr<MyApp> app;

    Screens()
    {
        setHomeScreenFactory([this](MyApp *app, std::shared_ptr<CredentialService> credentials, const Login &login) {
            homeLogins.append(login);
            homeCredentials = credentials;
            loginScreenExistedAtHome = app->findChild<CredentialsPage *>() != nullptr;
            auto *home = new QWidget;
            home->setObjectName(QStringLiteral("fakeHome"));
            return home;
        });
    }
    ~Screens()
    {
        app.reset();
        setHomeScreenFactory(nullptr);
        DatabaseService::closeSharedConnection();
    }

    // A login stored the way an earlier session of the bridge left it.
    void storeLogin(const Login &login)
    {
        CredentialService service;
        service.init();
        service.save(login.domain, login.password, login.username);
    }
    std::optional<Login> storedLogin()
    {
        CredentialService service;
        service.init();
        return service.load();
    }

    void start()
    {
        app = std::make_unique<MyApp>([](MyApp *) { return new StartupPage; });
        app->resize(1000, 700);
        app->show();
    }
    // Waits for the start-up screen to hand over to the login screen; null when it does not.
    CredentialsPage *loginScreen()
    {
        CredentialsPage *page = nullptr;
        // The stored login has been looked at once the form shows.
        const bool shown = QTest::qWaitFor([&] {
            page = qobject_cast<CredentialsPage *>(app->currentScreen());
            return page && child<QLineEdit>(page, "domainField")->isVisible();
        });
        return shown ? page : nullptr;
    }
};

class TestLoginScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void noStoredLoginOpensEmptyLoginScreen();
    void storedLoginGoesStraightHome();
    void unusableKeyOffersReset();
    void loginScreenLayout();
    void passwordEyeFlipsObscuring();
    void requiredFields_data();
    void requiredFields();
    void themeSwitchFlipsEveryOpenScreen();
    void importButtonOnlyForAcceptedFile_data();
    void importButtonOnlyForAcceptedFile();
    void importFillsFieldsAndAsksForPassword();
    void importFailureShown();
    void acceptedLoginStoredAndOpensHome();
    void wrongPasswordShownAndNothingStored();
    void nothingElseStartsWhileConnecting();
    void importWithPasswordLogsInAtOnce();

private:
    // Fills the form with an account of the service and presses "Save & Connect".
    void submit(CredentialsPage *page, const QString &domain, const QString &user, const QString &password);

    QTemporaryDir certificateDir;
    std::optional<TestCertificates> certificates;
    std::unique_ptr<ServiceEmulator> service;
    int loginDelayMs = 0;
};

void TestLoginScreens::initTestCase()
{
    QVERIFY(certificateDir.isValid());
    QString error;
    certificates = TestCertificates::create(certificateDir.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
}

void TestLoginScreens::init()
{
    loginDelayMs = 0;
    service = std::make_unique<ServiceEmulator>(certificates->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    // The service knows one account: anna, whose password is three blanks.
    service->onRequest = [this](const ServiceEmulator::Frame &request) {
        if (request.event() != QLatin1String("login"))
            return ServiceEmulator::accept();
        const QJsonObject data = request.data();
        ServiceEmulator::Reply reply = ServiceEmulator::refuse(QStringLiteral("Wrong user or password"));
        if (data.value(QLatin1String("user")).toString() == QLatin1String("anna")
            && data.value(QLatin1String("pass")).toString() == QLatin1String("   "))
            reply = ServiceEmulator::accept();
        reply.delayMs = loginDelayMs;
        return reply;
    };
}

void TestLoginScreens::submit(CredentialsPage *page, const QString &domain, const QString &user,
                              const QString &password)
{
    child<QLineEdit>(page, "domainField")->setText(domain);
    child<QLineEdit>(page, "userField")->setText(user);
    child<QLineEdit>(page, "passwordField")->setText(password);
    child<QPushButton>(page, "saveButton")->click();
}

void TestLoginScreens::cleanup()
{
    // Test logins close their links themselves; the links go before the next test starts.
    QTRY_COMPARE(service->openConnections(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    service.reset();
    if (themeModeNotifier().value() != ThemeMode::Dark)
        toggleTheme();
}

void TestLoginScreens::noStoredLoginOpensEmptyLoginScreen()
{
    Screens s;
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QCOMPARE(s.app->screenCount(), 1);
    for (const char *name : {"domainField", "userField", "passwordField"})
        QVERIFY(child<QLineEdit>(page, name)->text().isEmpty());
    QCOMPARE(child<QLineEdit>(page, "domainField")->placeholderText(), QStringLiteral("bridge.example.com"));
    QVERIFY(!child<QWidget>(page, "errorBox")->isVisible());
    QVERIFY(s.homeLogins.isEmpty());
    // The keyboard starts in the first field to fill.
    s.app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s.app.get()));
    QTRY_VERIFY(child<QLineEdit>(page, "domainField")->hasFocus());
}

void TestLoginScreens::storedLoginGoesStraightHome()
{
    Screens s;
    const Login stored{QStringLiteral("shop.example.org/"), QStringLiteral("anna"), QStringLiteral("pä ss")};
    s.storeLogin(stored);
    s.start();
    QTRY_COMPARE(s.homeLogins.size(), 1);
    QCOMPARE(s.homeLogins[0], stored);
    QVERIFY(!s.loginScreenExistedAtHome);
    QCOMPARE(s.app->currentScreen()->objectName(), QStringLiteral("fakeHome"));
    QCOMPARE(s.app->screenCount(), 1);
    // The home screen gets the window's one credential service, ready to use (logout clears it).
    QVERIFY(s.homeCredentials);
    QCOMPARE(s.homeCredentials->load(), std::optional<Login>(stored));
}

void TestLoginScreens::unusableKeyOffersReset()
{
    Screens s;
    s.storeLogin({QStringLiteral("d"), QStringLiteral("u"), QStringLiteral("p")});
    const QString keyFile = EncryptionService::keyFilePath();
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("this is not base64!");
    key.close();

    s.start();
    auto *page = qobject_cast<StartupPage *>(s.app->currentScreen());
    QVERIFY(page);
    QLabel *problem = child<QLabel>(page, "startupError");
    QTRY_VERIFY(problem->isVisible());
    QVERIFY2(problem->text().contains(QLatin1String("cannot be used")), qPrintable(problem->text()));
    QPushButton *reset = child<QPushButton>(page, "resetKeyButton");
    QVERIFY(reset->isVisible());
    QVERIFY(s.homeLogins.isEmpty());

    reset->click();
    CredentialsPage *login = s.loginScreen();
    QVERIFY(login);
    // The login stored under the old key cannot be read back: the user logs in again.
    QVERIFY(child<QLineEdit>(login, "userField")->text().isEmpty());
    QCOMPARE(readAll(StartupPage::setAsideKeyPath()), QByteArray("this is not base64!"));
    QCOMPARE(readAll(keyFile).size(), 44);
    QVERIFY(s.homeLogins.isEmpty());
}

void TestLoginScreens::loginScreenLayout()
{
    Screens s;
    s.storeLogin({QStringLiteral("https://shop.example.org"), QStringLiteral("anna"), QStringLiteral("secret")});
    // A stored login that is not accepted any more is shown for correction.
    s.start();
    QTRY_COMPARE(s.homeLogins.size(), 1);
    openLoginScreen(s.app.get(), s.homeCredentials);
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);

    QCOMPARE(child<QLabel>(page, "titleLabel")->text(), QStringLiteral("Server Credentials"));
    QCOMPARE(child<QLabel>(page, "heading")->text(), QStringLiteral("Connect to server"));
    QVERIFY(!child<QLabel>(page, "logo")->pixmap().isNull());
    QVERIFY(child<QToolButton>(page, "themeToggleButton")->isVisible());
    // No previous installation: no import button.
    QVERIFY(!child<QToolButton>(page, "importButton")->isVisible());
    QCOMPARE(shownText(child<QPushButton>(page, "saveButton")), QStringLiteral("Save & Connect"));
    QVERIFY(child<QPushButton>(page, "saveButton")->isEnabled());
    QVERIFY(child<QWidget>(page, "formColumn")->width() <= CredentialsPage::columnWidth);
    QVERIFY(child<QLabel>(page, "appFooter")->isVisible());

    QCOMPARE(child<QLineEdit>(page, "domainField")->text(), QStringLiteral("https://shop.example.org"));
    QCOMPARE(child<QLineEdit>(page, "userField")->text(), QStringLiteral("anna"));
    QCOMPARE(child<QLineEdit>(page, "passwordField")->text(), QStringLiteral("secret"));
}

void TestLoginScreens::passwordEyeFlipsObscuring()
{
    Screens s;
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QLineEdit *password = child<QLineEdit>(page, "passwordField");
    QAction *eye = password->findChild<QAction *>(QStringLiteral("passwordVisibility"));
    QVERIFY(eye);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    eye->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    eye->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestLoginScreens::requiredFields_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("domainRequired");
    QTest::addColumn<bool>("userRequired");
    QTest::addColumn<bool>("passwordRequired");

    QTest::newRow("all empty") << "" << "" << "" << true << true << true;
    QTest::newRow("domain of blanks") << "   " << "anna" << "pw" << true << false << false;
    QTest::newRow("empty user") << "shop.example.org" << "" << "pw" << false << true << false;
    QTest::newRow("user of blanks") << "shop.example.org" << " \t" << "pw" << false << true << false;
    QTest::newRow("empty password") << "shop.example.org" << "anna" << "" << false << false << true;
}

void TestLoginScreens::requiredFields()
{
    QFETCH(QString, domain);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, domainRequired);
    QFETCH(bool, userRequired);
    QFETCH(bool, passwordRequired);

    Screens s;
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    child<QLineEdit>(page, "domainField")->setText(domain);
    child<QLineEdit>(page, "userField")->setText(user);
    child<QLineEdit>(page, "passwordField")->setText(password);
    // Nothing is validated before the user asks to connect.
    QVERIFY(!child<QLabel>(page, "domainError")->isVisible());
    QCoreApplication::processEvents();
    auto where = [page](const char *name) { return child<QWidget>(page, name)->mapTo(page, QPoint()); };
    const QPoint buttonAt = where("saveButton");
    const QPoint passwordAt = where("passwordField");

    child<QPushButton>(page, "saveButton")->click();
    QCoreApplication::processEvents();
    // The messages take no room from the form: what is under the pointer stays there.
    QCOMPARE(where("saveButton"), buttonAt);
    QCOMPARE(where("passwordField"), passwordAt);
    QCOMPARE(child<QLabel>(page, "domainError")->isVisible(), domainRequired);
    QCOMPARE(child<QLabel>(page, "userError")->isVisible(), userRequired);
    QCOMPARE(child<QLabel>(page, "passwordError")->isVisible(), passwordRequired);
    for (const char *name : {"domainError", "userError", "passwordError"})
        QCOMPARE(child<QLabel>(page, name)->text(), QStringLiteral("Required"));
    // No test login starts.
    QVERIFY(!page->isSaving());
    QCOMPARE(service->connectionsAccepted(), 0);
    QCOMPARE(shownText(child<QPushButton>(page, "saveButton")), QStringLiteral("Save & Connect"));
    QVERIFY(!s.storedLogin());

    // "Required" goes as soon as its field is filled; blanks do not fill a domain or a user name,
    // but they are a password.
    struct Field
    {
        const char *field;
        const char *message;
        bool blanksFill;
    };
    for (const Field &f : {Field{"domainField", "domainError", false}, Field{"userField", "userError", false},
                           Field{"passwordField", "passwordError", true}}) {
        auto *message = child<QLabel>(page, f.message);
        const bool shown = message->isVisible();
        child<QLineEdit>(page, f.field)->setText(QStringLiteral("  "));
        QCOMPARE(message->isVisible(), shown && !f.blanksFill);
        child<QLineEdit>(page, f.field)->setText(QStringLiteral("x"));
        QVERIFY(!message->isVisible());
    }
}

void TestLoginScreens::themeSwitchFlipsEveryOpenScreen()
{
    Screens s;
    s.start();
    CredentialsPage *first = s.loginScreen();
    QVERIFY(first);
    auto *second = new CredentialsPage(std::make_shared<CredentialService>(), nullptr);
    s.app->push(second);
    QTRY_VERIFY(child<QLineEdit>(second, "domainField")->isVisible());

    const QList<QToolButton *> switches = s.app->findChildren<QToolButton *>(QStringLiteral("themeToggleButton"));
    QCOMPARE(switches.size(), 2);
    for (QToolButton *button : switches)
        QCOMPARE(button->toolTip(), QStringLiteral("Light theme"));

    child<QToolButton>(second, "themeToggleButton")->click();
    QCOMPARE(themeModeNotifier().value(), ThemeMode::Light);
    QCOMPARE(QApplication::palette().color(QPalette::Window), themePalette(ThemeMode::Light).color(QPalette::Window));
    for (QToolButton *button : switches)
        QCOMPARE(button->toolTip(), QStringLiteral("Dark theme"));
    // The error colours, which the palette does not carry, follow too on the screen below.
    const QString lightBox = themeErrorColours(ThemeMode::Light).container.name();
    QVERIFY(child<QWidget>(first, "errorBox")->styleSheet().contains(lightBox));
    QTRY_COMPARE(first->palette().color(QPalette::Window), themePalette(ThemeMode::Light).color(QPalette::Window));
}

void TestLoginScreens::importButtonOnlyForAcceptedFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("offered");
    QTest::newRow("no old file") << QByteArray() << false;
    QTest::newRow("account with a domain") << QByteArray(R"({"account":{"domain":"old.example.org"}})") << true;
    QTest::newRow("printers") << QByteArray(R"({"printers":[{"id":"a","printer_type":"path"}]})") << true;
    QTest::newRow("no domain, no printers") << QByteArray(R"({"account":{"username":"bob"},"printers":[]})") << false;
    QTest::newRow("not JSON") << QByteArray("{account") << false;
}

void TestLoginScreens::importButtonOnlyForAcceptedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, offered);
    Screens s;
    if (!content.isEmpty())
        s.appData.write(content);
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QTRY_VERIFY(page->hasLookedForLegacyFile());
    QToolButton *import = child<QToolButton>(page, "importButton");
    QCOMPARE(import->isVisible(), offered);
    if (offered)
        QCOMPARE(import->toolTip(), QStringLiteral("Import from old version"));
}

void TestLoginScreens::importFillsFieldsAndAsksForPassword()
{
    Screens s;
    // A printer the bridge already has stays as it is.
    DatabaseService(QStringLiteral("elsewhere.example")).insertDevice(
        {{QStringLiteral("serial_id"), QStringLiteral("known")}, {QStringLiteral("device_type"), QStringLiteral("path")}});
    QJsonArray printers;
    for (const char *id : {"p-1", "known", "p-2", "p-3"})
        printers.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                    {QStringLiteral("printer_type"), QStringLiteral("path")},
                                    {QStringLiteral("raw_name"), QStringLiteral("Out")},
                                    {QStringLiteral("raw_path"), QStringLiteral("/srv/out")}});
    // The password is there, but this computer has no identity to read it with.
    s.appData.write(QJsonObject{
        {QStringLiteral("account"),
         QJsonObject{{QStringLiteral("domain"), QStringLiteral("https://old.example.org/")},
                     {QStringLiteral("username"), QStringLiteral("bob")},
                     {QStringLiteral("password"), LegacyFixtures::encryptOld(QStringLiteral("pw"), QStringLiteral("m"))}}},
        {QStringLiteral("printers"), printers}});
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QToolButton *import = child<QToolButton>(page, "importButton");
    QTRY_VERIFY(import->isVisible());
    child<QLineEdit>(page, "passwordField")->setText(QStringLiteral("typed"));

    import->click();
    QTRY_COMPARE(child<QLineEdit>(page, "domainField")->text(), QStringLiteral("old.example.org"));
    QCOMPARE(child<QLineEdit>(page, "userField")->text(), QStringLiteral("bob"));
    // An unreadable password leaves the field as it was.
    QCOMPARE(child<QLineEdit>(page, "passwordField")->text(), QStringLiteral("typed"));
    QVERIFY(child<QWidget>(page, "errorBox")->isVisible());
    QCOMPARE(child<QLabel>(page, "errorText")->text(), QStringLiteral("Enter the password"));
    QLabel *snackBar = child<QLabel>(s.app.get(), "snackBar");
    QVERIFY(snackBar->isVisible());
    QCOMPARE(snackBar->text(), QStringLiteral("Imported 3 devices, 1 already here"));
    QVERIFY(!page->isSaving());
    QVERIFY(s.homeLogins.isEmpty());
    QCOMPARE(DatabaseService(QStringLiteral("old.example.org")).loadAllDevices().size(), 3);
    QCOMPARE(DatabaseService(QStringLiteral("elsewhere.example")).loadAllDevices().size(), 1);
    QVERIFY(!s.storedLogin());
}

void TestLoginScreens::importFailureShown()
{
    Screens s;
    s.appData.write(QByteArray(R"({"account":{"domain":"old.example.org"}})"));
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QTRY_VERIFY(child<QToolButton>(page, "importButton")->isVisible());
    // The file changed after it was offered.
    s.appData.write(QByteArray("[]"));
    child<QToolButton>(page, "importButton")->click();
    QTRY_COMPARE(child<QLabel>(page, "errorText")->text(),
                 QStringLiteral("Import failed: The old settings file is not a JSON object"));
    QVERIFY(child<QWidget>(page, "errorBox")->isVisible());
    QVERIFY(child<QToolButton>(page, "importButton")->isEnabled());
    QVERIFY(child<QPushButton>(page, "saveButton")->isEnabled());
}

void TestLoginScreens::acceptedLoginStoredAndOpensHome()
{
    Screens s;
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    // Domain and user name are trimmed; a password of blanks is a password.
    submit(page, QStringLiteral("  ") + service->domain() + QStringLiteral(" "), QStringLiteral(" anna\t"),
           QStringLiteral("   "));
    QVERIFY(page->isSaving());

    QTRY_COMPARE_WITH_TIMEOUT(s.homeLogins.size(), 1, 15000);
    const Login expected{service->domain(), QStringLiteral("anna"), QStringLiteral("   ")};
    QCOMPARE(s.homeLogins[0], expected);
    QCOMPARE(s.storedLogin(), std::optional<Login>(expected));
    QCOMPARE(s.app->currentScreen()->objectName(), QStringLiteral("fakeHome"));
    QTRY_COMPARE(s.app->screenCount(), 1);

    const QList<ServiceEmulator::Frame> logins = service->framesOf(QStringLiteral("login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0].data().value(QLatin1String("user")).toString(), QStringLiteral("anna"));
    QCOMPARE(logins[0].data().value(QLatin1String("pass")).toString(), QStringLiteral("   "));
    // The test link is closed; the home screen opens its own.
    QTRY_COMPARE(service->openConnections(), 0);
}

void TestLoginScreens::wrongPasswordShownAndNothingStored()
{
    Screens s;
    const Login earlier{QStringLiteral("old.example.org"), QStringLiteral("bob"), QStringLiteral("old")};
    s.storeLogin(earlier);
    s.start();
    QTRY_COMPARE(s.homeLogins.size(), 1);
    openLoginScreen(s.app.get(), s.homeCredentials);
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);

    submit(page, service->domain(), QStringLiteral("anna"), QStringLiteral("wrong"));
    QLabel *error = child<QLabel>(page, "errorText");
    QTRY_COMPARE_WITH_TIMEOUT(error->text(), QStringLiteral("Invalid username or password."), 15000);
    QVERIFY(child<QWidget>(page, "errorBox")->isVisible());
    QVERIFY(!page->isSaving());
    QVERIFY(child<QPushButton>(page, "saveButton")->isEnabled());
    QCOMPARE(shownText(child<QPushButton>(page, "saveButton")), QStringLiteral("Save & Connect"));
    QCOMPARE(s.storedLogin(), std::optional<Login>(earlier));
    QCOMPARE(s.homeLogins.size(), 1);
    QCOMPARE(s.app->currentScreen(), page);

    // Corrected, the next try goes through and the message goes away.
    child<QLineEdit>(page, "passwordField")->setText(QStringLiteral("   "));
    child<QPushButton>(page, "saveButton")->click();
    QVERIFY(!child<QWidget>(page, "errorBox")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(s.homeLogins.size(), 2, 15000);
    QCOMPARE(s.storedLogin()->username, QStringLiteral("anna"));
}

void TestLoginScreens::nothingElseStartsWhileConnecting()
{
    Screens s;
    s.appData.write(QByteArray(R"({"printers":[{"id":"p-1","printer_type":"path"}]})"));
    loginDelayMs = 1500;
    s.start();
    CredentialsPage *page = s.loginScreen();
    QVERIFY(page);
    QToolButton *import = child<QToolButton>(page, "importButton");
    QTRY_VERIFY(import->isVisible());
    QPushButton *save = child<QPushButton>(page, "saveButton");
    QLineEdit *password = child<QLineEdit>(page, "passwordField");

    submit(page, service->domain(), QStringLiteral("anna"), QStringLiteral("   "));
    QVERIFY(page->isSaving());
    QCOMPARE(save->text(), QStringLiteral("Connecting…"));
    QVERIFY(!save->isEnabled());
    QVERIFY(!import->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(service->framesOf(QStringLiteral("login")).size(), 1, 10000);

    QTest::mouseClick(save, Qt::LeftButton);
    QTest::mouseClick(import, Qt::LeftButton);
    password->setFocus();
    QTest::keyClick(password, Qt::Key_Return);
    QTest::keyClick(password, Qt::Key_Enter);

    QTRY_COMPARE_WITH_TIMEOUT(s.homeLogins.size(), 1, 15000);
    QCOMPARE(service->framesOf(QStringLiteral("login")).size(), 1);
    QCOMPARE(service->connectionsAccepted(), 1);
    // The import never ran.
    QVERIFY(DatabaseService().allSerialIds().isEmpty());
    QTRY_COMPARE(service->openConnections(), 0);
}

void TestLoginScreens::importWithPasswordLogsInAtOnce()
{
    Screens s;
    s.identity.id = QStringLiteral("4c4c4544-0035-3010-8052-b4c04f4e4a32");
    s.appData.write(QJsonObject{
        {QStringLiteral("account"),
         QJsonObject{{QStringLiteral("domain"), service->domain()},
                     {QStringLiteral("username"), QStringLiteral("anna")},
                     {QStringLiteral("password"), LegacyFixtures::encryptOld(QStringLiteral("   "), *s.identity.id)}}}});
    s.start();
    QVERIFY(s.loginScreen());

    // A login screen of a build that knows the old program's IV (here the tests' own).
    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    QList<Login> saved;
    auto *page = new CredentialsPage(
        credentials,
        [&saved](QWidget *, const QString &domain, const QString &user, const QString &password) {
            saved.append({domain, user, password});
        },
        LegacyImportService(DatabaseService(), LegacyFixtures::testIv));
    s.app->push(page);
    QTRY_VERIFY(child<QToolButton>(page, "importButton")->isVisible());
    child<QToolButton>(page, "importButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 15000);
    const Login expected{service->domain(), QStringLiteral("anna"), QStringLiteral("   ")};
    QCOMPARE(saved[0], expected);
    QCOMPARE(s.storedLogin(), std::optional<Login>(expected));
    QCOMPARE(service->framesOf(QStringLiteral("login")).size(), 1);
    // The test link is closed and goes before the test ends.
    QTRY_COMPARE(service->openConnections(), 0);
}

QTEST_MAIN(TestLoginScreens)
#include "tst_loginscreens.moc"
