#include "screens/CredentialsPage.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"
#include "screens/AppFooter.h"
#include "ui/BusyIndicator.h"
#include "screens/TitleBar.h"
#include "account/AccountLogin.h"
#include "store/CredentialService.h"
#include "store/StoreError.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *fieldCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *requiredMessage(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("Required"), parent);
    label->setObjectName(objectName);
    // Its room is kept while it is hidden, so that showing it moves nothing on the form.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

} // namespace

CredentialsPage::CredentialsPage(std::shared_ptr<CredentialService> credentials, OnSaved onSaved, QWidget *parent)
    : CredentialsPage(std::move(credentials), std::move(onSaved), LegacyImportService(), parent)
{
}

CredentialsPage::CredentialsPage(std::shared_ptr<CredentialService> credentials, OnSaved onSaved,
                                 LegacyImportService legacyImport, QWidget *parent)
    : QWidget(parent), credentials(std::move(credentials)), onSaved(std::move(onSaved)),
      legacyImport(std::move(legacyImport)), spinnerTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("credentialsPage"));

    auto *titleBar = new TitleBar(QStringLiteral("Server Credentials"), this);
    importButton = new QToolButton;
    importButton->setObjectName(QStringLiteral("importButton"));
    importButton->setAutoRaise(true);
    importButton->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    importButton->setIcon(MaterialIcons::icon(QStringLiteral("file_download")));
    importButton->setToolTip(QStringLiteral("Import from old version"));
    titleBar->addAction(importButton);

    body = new QStackedWidget(this);
    auto *loadingPage = new QWidget(body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    auto *indicator = new BusyIndicator(40, loadingPage);
    indicator->setObjectName(QStringLiteral("loadingIndicator"));
    loadingLayout->addWidget(indicator, 0, Qt::AlignCenter);

    auto *scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    auto *canvasLayout = new QHBoxLayout(canvas);
    auto *column = new QWidget(canvas);
    column->setObjectName(QStringLiteral("formColumn"));
    column->setMaximumWidth(columnWidth);
    canvasLayout->addStretch(1);
    canvasLayout->addWidget(column, 100);
    canvasLayout->addStretch(1);
    _buildForm(column);
    scroll->setWidget(canvas);

    body->addWidget(loadingPage);
    body->addWidget(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(body, 1);
    layout->addWidget(new AppFooter(this));

    spinnerTimer->setInterval(40);
    connect(spinnerTimer, &QTimer::timeout, this, &CredentialsPage::_turnSpinner);
    connect(&themeModeNotifier(), &ObservableBase::changed, this, [this] {
        _applyColours();
        _render();
    });
    connect(importButton, &QToolButton::clicked, this, [this] {
        if (!saving)
            _importLegacy();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (!saving)
            _save();
    });
    connect(domainField, &QLineEdit::returnPressed, userField, qOverload<>(&QWidget::setFocus));
    connect(userField, &QLineEdit::returnPressed, passwordField, qOverload<>(&QWidget::setFocus));
    connect(passwordField, &QLineEdit::returnPressed, this, [this] {
        if (!saving)
            _save();
    });
    // "Required" goes as soon as its field holds what the check asks for, as in the device editor.
    struct Checked
    {
        QLineEdit *field;
        QLabel *message;
        bool blanksCount; // blanks are a password, not a domain or a user name
    };
    for (const Checked &checked : {Checked{domainField, domainError, false}, Checked{userField, userError, false},
                                   Checked{passwordField, passwordError, true}}) {
        QLabel *message = checked.message;
        const bool blanksCount = checked.blanksCount;
        connect(checked.field, &QLineEdit::textChanged, message, [message, blanksCount](const QString &text) {
            if (!(blanksCount ? text : text.trimmed()).isEmpty())
                message->hide();
        });
    }
    connect(passwordVisibility, &QAction::triggered, this, [this] {
        obscurePassword = !obscurePassword;
        _render();
    });

    _applyColours();
    _render();

    QTimer::singleShot(0, this, [this] {
        _loadExisting();
        _findLegacyFile();
    });
}

CredentialsPage::~CredentialsPage() = default;

QCoro::Task<> CredentialsPage::_findLegacyFile()
{
    QPointer<CredentialsPage> self(this);
    QCoro::Task<std::optional<QString>> finding = LegacyImportService::findLegacyFile();
    const std::optional<QString> found = co_await finding;
    if (!self)
        co_return;
    legacyLookupDone = true;
    legacyFile = found;
    _render();
}

void CredentialsPage::_buildForm(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 32, 0, 32);
    layout->setSpacing(Metrics::fieldGap);

    auto *logo = new QLabel(column);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/corvane_logo.png"))
                        .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    layout->addSpacing(8);

    auto *heading = new QLabel(QStringLiteral("Connect to server"), column);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setAlignment(Qt::AlignCenter);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    layout->addSpacing(16);

    domainField = new QLineEdit(column);
    domainField->setObjectName(QStringLiteral("domainField"));
    domainField->setMinimumHeight(Metrics::controlHeight);
    domainField->setPlaceholderText(QString::fromLatin1(domainHint));
    domainField->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    domainError = requiredMessage(QStringLiteral("domainError"), column);
    layout->addWidget(fieldCaption(QStringLiteral("Server domain"), column));
    layout->addWidget(domainField);
    layout->addWidget(domainError);
    layout->addSpacing(8);

    userField = new QLineEdit(column);
    userField->setObjectName(QStringLiteral("userField"));
    userField->setMinimumHeight(Metrics::controlHeight);
    userField->setInputMethodHints(Qt::ImhNoAutoUppercase);
    userError = requiredMessage(QStringLiteral("userError"), column);
    layout->addWidget(fieldCaption(QStringLiteral("Username"), column));
    layout->addWidget(userField);
    layout->addWidget(userError);
    layout->addSpacing(8);

    passwordField = new QLineEdit(column);
    passwordField->setObjectName(QStringLiteral("passwordField"));
    passwordField->setMinimumHeight(Metrics::controlHeight);
    passwordField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    passwordVisibility = passwordField->addAction(QIcon(), QLineEdit::TrailingPosition);
    passwordVisibility->setObjectName(QStringLiteral("passwordVisibility"));
    passwordError = requiredMessage(QStringLiteral("passwordError"), column);
    layout->addWidget(fieldCaption(QStringLiteral("Password"), column));
    layout->addWidget(passwordField);
    layout->addWidget(passwordError);
    layout->addSpacing(12);

    errorBox = new QFrame(column);
    errorBox->setObjectName(QStringLiteral("errorBox"));
    auto *errorLayout = new QHBoxLayout(errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    errorIcon = new QLabel(errorBox);
    errorLabel = new QLabel(errorBox);
    errorLabel->setObjectName(QStringLiteral("errorText"));
    errorLabel->setWordWrap(true);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(errorLabel, 1);
    layout->addWidget(errorBox);
    layout->addSpacing(4);

    saveButton = new QPushButton(column);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setMinimumHeight(Metrics::controlHeight);
    saveButton->setProperty("primary", true);
    saveButton->setIconSize(QSize(Metrics::buttonIconSize, Metrics::buttonIconSize));
    layout->addWidget(saveButton);
    layout->addStretch(1);
}

void CredentialsPage::_applyColours()
{
    const ThemeMode mode = themeModeNotifier().value();
    const ErrorColours colours = themeErrorColours(mode);
    const QString message = QStringLiteral("color: %1;").arg(colours.text.name());
    for (QLabel *label : {domainError, userError, passwordError})
        label->setStyleSheet(message);
    errorBox->setStyleSheet(QStringLiteral("QFrame#errorBox { background: %1; border-radius: 8px; }"
                                           "QLabel { color: %2; }")
                                .arg(colours.container.name(), colours.onContainer.name()));
    errorIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("error"), 20, colours.onContainer));
}

void CredentialsPage::_render()
{
    body->setCurrentIndex(loading ? 0 : 1);

    importButton->setVisible(legacyFile.has_value());
    importButton->setEnabled(!saving);

    const QColor ink = themePalette(themeModeNotifier().value()).color(QPalette::ButtonText);
    passwordField->setEchoMode(obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    passwordVisibility->setIcon(
        MaterialIcons::icon(obscurePassword ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), ink));
    passwordVisibility->setToolTip(obscurePassword ? QStringLiteral("Show password") : QStringLiteral("Hide password"));

    errorBox->setVisible(errorText.has_value());
    errorLabel->setText(errorText.value_or(QString()));

    saveButton->setEnabled(!saving);
    if (saving) {
        saveButton->setText(QStringLiteral("Connecting…"));
        if (!spinnerTimer->isActive()) {
            spinnerAngle = 0;
            _turnSpinner();
            spinnerTimer->start();
        }
    } else {
        spinnerTimer->stop();
        // "&&": a single ampersand would mark a keyboard shortcut instead of showing.
        saveButton->setText(QStringLiteral("Save && Connect"));
        // On the accent fill of the main action.
        saveButton->setIcon(MaterialIcons::icon(QStringLiteral("save"), themeAccent(themeModeNotifier().value()).onFill));
    }
}

void CredentialsPage::_turnSpinner()
{
    const QColor ink = palette().color(QPalette::Disabled, QPalette::ButtonText);
    saveButton->setIcon(QIcon(BusyIndicator::frame(36, spinnerAngle, ink)));
    spinnerAngle = (spinnerAngle + 12) % 360;
}

bool CredentialsPage::_validate()
{
    const bool domainMissing = domainField->text().trimmed().isEmpty();
    const bool userMissing = userField->text().trimmed().isEmpty();
    // Blanks are a password like any other.
    const bool passwordMissing = passwordField->text().isEmpty();
    domainError->setVisible(domainMissing);
    userError->setVisible(userMissing);
    passwordError->setVisible(passwordMissing);
    return !domainMissing && !userMissing && !passwordMissing;
}

void CredentialsPage::_loadExisting()
{
    loading = true;
    _render();
    try {
        if (const std::optional<Login> stored = credentials->load()) {
            domainField->setText(stored->domain);
            userField->setText(stored->username);
            passwordField->setText(stored->password);
        }
    } catch (const StoreError &error) {
        errorText = QStringLiteral("The stored login cannot be read: %1").arg(error.message());
    }
    loading = false;
    _render();
    // The keyboard starts where there is something to type.
    for (QLineEdit *field : {domainField, userField, passwordField}) {
        if (field->text().isEmpty()) {
            field->setFocus();
            break;
        }
    }
}

QCoro::Task<> CredentialsPage::_save()
{
    if (saving || !_validate())
        co_return;
    saving = true;
    errorText.reset();
    _render();

    const QString domain = domainField->text().trimmed();
    const QString username = userField->text().trimmed();
    const QString password = passwordField->text();
    QPointer<CredentialsPage> self(this);
    const std::optional<QString> refusal = co_await AccountLogin::loginAndStore(credentials, domain, username, password);
    if (!self)
        co_return;

    if (refusal) {
        saving = false;
        errorText = *refusal;
        _render();
        co_return;
    }
    saving = false;
    _render();
    if (onSaved)
        onSaved(this, domain, username, password);
}

QCoro::Task<> CredentialsPage::_importLegacy()
{
    if (saving || !legacyFile)
        co_return;
    saving = true;
    errorText.reset();
    _render();

    QPointer<CredentialsPage> self(this);
    LegacyImportResult outcome;
    try {
        QCoro::Task<LegacyImportResult> importing = legacyImport.run(*legacyFile);
        outcome = co_await importing;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        saving = false;
        errorText = QStringLiteral("Import failed: %1").arg(QString::fromUtf8(error.what()));
        _render();
        co_return;
    }
    if (!self)
        co_return;

    if (!outcome.domain.isEmpty())
        domainField->setText(outcome.domain);
    if (!outcome.username.isEmpty())
        userField->setText(outcome.username);
    if (outcome.password)
        passwordField->setText(*outcome.password);
    if (MyApp *app = MyApp::of(this))
        app->showSnackBar(outcome.summary());
    saving = false;
    _render();

    if (!outcome.password || domainField->text().trimmed().isEmpty() || userField->text().trimmed().isEmpty()) {
        errorText = QStringLiteral("Enter the password");
        _render();
        co_return;
    }
    co_await _save();
}
