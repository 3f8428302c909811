#include "screens/ScreenNavigation.h"

#include "ui/MyApp.h"
#include "logging/DebugPrint.h"
#include "screens/AppFooter.h"
#include "screens/CredentialsPage.h"
#include "screens/TitleBar.h"
#include "store/CredentialService.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
HomeScreenFactory &homeFactory()
{
    static HomeScreenFactory factory;
    return factory;
}

QWidget *signedInPlaceholder(const Login &login)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("homePlaceholder"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TitleBar(QString::fromUtf8(MyApp::title), page));
    auto *text = new QLabel(QStringLiteral("Signed in as %1 on %2").arg(login.username, login.domain), page);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 1);
    layout->addWidget(new AppFooter(page));
    return page;
}
} // namespace

void setHomeScreenFactory(HomeScreenFactory factory)
{
    homeFactory() = std::move(factory);
}

void openHomeScreen(MyApp *app, std::shared_ptr<CredentialService> credentials, const Login &login)
{
    if (!app)
        return;
    if (homeFactory()) {
        app->replaceAll(homeFactory()(app, std::move(credentials), login));
        return;
    }
    debugPrint(QStringLiteral("[App] No home screen is installed; showing the signed-in page"));
    app->replaceAll(signedInPlaceholder(login));
}

void openLoginScreen(MyApp *app, std::shared_ptr<CredentialService> credentials)
{
    if (!app)
        return;
    auto onSaved = [credentials](QWidget *context, const QString &domain, const QString &username,
                                 const QString &password) {
        openHomeScreen(MyApp::of(context), credentials, Login{domain, username, password});
    };
    app->replaceAll(new CredentialsPage(credentials, onSaved));
}
