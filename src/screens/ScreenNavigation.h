#pragma once

#include "common/Records.h"

#include <QWidget>

#include <functional>
#include <memory>

class CredentialService;
class MyApp;

// Builds the home screen of a logged-in account. It is handed the window's one credential
// service (logout clears the stored login through it and calls openLoginScreen) and the login.
using HomeScreenFactory =
    std::function<QWidget *(MyApp *app, std::shared_ptr<CredentialService> credentials, const Login &login)>;

// Installs the home screen. Set once at start, before the start-up screen runs.
void setHomeScreenFactory(HomeScreenFactory factory);

// Replaces every screen of `app` with the home screen of `login`. Without an installed home
// screen a plain "signed in" page stands in for it.
void openHomeScreen(MyApp *app, std::shared_ptr<CredentialService> credentials, const Login &login);

// Replaces every screen of `app` with a login screen whose accepted login opens the home screen
// (no stored login at start, and logout).
void openLoginScreen(MyApp *app, std::shared_ptr<CredentialService> credentials);
