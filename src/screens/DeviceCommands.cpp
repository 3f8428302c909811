#include "screens/DeviceCommands.h"

#include "executor/CommandResults.h"
#include "executor/DeviceInfoAnswer.h"
#include "account/HomeController.h"
#include "store/DeviceFields.h"
#include "ui/DialogHeading.h"
#include "ui/Metrics.h"
#include "ui/MyApp.h"
#include "ui/ProgressDialog.h"
#include "ui/ThemeWidgets.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

DeviceCommands::DeviceCommands(HomeController &home, QWidget *screen) : QObject(screen), home(&home), screen(screen) {}

QString DeviceCommands::nameOr(const DeviceRecord &record, const QString &fallback)
{
    const bool named = !DeviceFields::text(record, u"printer_name"_s).trimmed().isEmpty() ||
                       !DeviceFields::text(record, u"raw_name"_s).trimmed().isEmpty();
    return named ? DeviceFields::displayName(record) : fallback;
}

bool DeviceCommands::isRunning(const QString &serialId, Command command) const
{
    return running[int(command)].contains(serialId);
}

void DeviceCommands::_started(const QString &serialId, Command command)
{
    running[int(command)].insert(serialId);
    Q_EMIT changed();
}

void DeviceCommands::_ended(const QString &serialId, Command command, const CommandResult &result)
{
    running[int(command)].remove(serialId);
    const QString failure = CommandResults::failureText(result);
    if (failure.isEmpty())
        failures.remove(serialId);
    else
        failures.insert(serialId, failure);
    Q_EMIT changed();
}

QCoro::Task<> DeviceCommands::testPrint(DeviceRecord record)
{
    const QString serialId = DeviceFields::serialId(record);
    if (!home || isRunning(serialId, Command::testPrint))
        co_return;
    _started(serialId, Command::testPrint);
    const QPointer<DeviceCommands> self(this);
    QCoro::Task<CommandResult> run = home->deviceActions.testPrint(serialId);
    const CommandResult result = co_await run;
    if (!self)
        co_return;
    _ended(serialId, Command::testPrint, result);
    if (!screen)
        co_return;
    const QString status = result.value(u"status"_s).toString();
    QString text = u"%1: %2"_s.arg(nameOr(record, serialId), status);
    if (const QString failure = CommandResults::failureText(result); !failure.isEmpty())
        text += u" — "_s + failure;
    if (MyApp *app = MyApp::of(screen))
        app->showSnackBar(text, status == u"OK" ? statusOk() : statusDanger());
}

QCoro::Task<> DeviceCommands::deviceInfo(DeviceRecord record)
{
    const QString serialId = DeviceFields::serialId(record);
    if (!home || !screen || isRunning(serialId, Command::deviceInfo))
        co_return;
    _started(serialId, Command::deviceInfo);
    const QString name = nameOr(record, serialId);
    auto *progress = new ProgressDialog(u"Device Info"_s, u"Device Info"_s, screen);
    progress->setObjectName(u"deviceInfoProgress"_s);
    progress->open();
    const QPointer<ProgressDialog> progressGuard(progress);

    const QPointer<DeviceCommands> self(this);
    QCoro::Task<CommandResult> run = home->deviceActions.deviceInfo(serialId);
    const CommandResult result = co_await run;
    if (progressGuard)
        progressGuard->finish();
    if (!self)
        co_return;
    _ended(serialId, Command::deviceInfo, result);
    if (!screen)
        co_return;

    deviceInfoDialog(screen, name, DeviceInfoAnswer::text(result))->open();
}

QDialog *DeviceCommands::deviceInfoDialog(QWidget *parent, const QString &name, const QString &text)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(u"deviceInfoResult"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(u"Device Info: %1"_s.arg(name));
    dialog->resize(560, 360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    layout->addLayout(dialogHeading(u"info"_s, dialog->windowTitle(), dialog));
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName(u"deviceInfoText"_s);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    view->setFont(mono);
    view->setPlainText(text.isEmpty() ? u"(no response)"_s : text);
    layout->addWidget(view);
    auto *close = new QPushButton(u"Close"_s, dialog);
    close->setObjectName(u"close"_s);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}
