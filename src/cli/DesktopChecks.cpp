#include "cli/DesktopChecks.h"

#include "platform/Console.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Seam.h"


using namespace Qt::StringLiterals;

namespace {

const QString group = u"Desktop"_s;

// The bridge's two combinations as people write them (the key names live in the GUI library).
const QList<std::pair<QKeyCombination, QString>> &wanted()
{
    static const QList<std::pair<QKeyCombination, QString>> keys{
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10), u"Ctrl+Shift+F10"_s},
        {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9), u"Ctrl+Shift+F9"_s}};
    return keys;
}

QString keyText(QKeyCombination keys)
{
    for (const auto &[combination, text] : wanted())
        if (combination == keys)
            return text;
    return QString::number(keys.toCombined());
}

} // namespace

QCoro::Task<> DesktopChecks::run(DoctorFindings &findings, DoctorReport &report)
{
    if (const std::optional<QString> missing = Console::missingDisplay()) {
        report.fail(group, u"Display"_s, *missing,
                    u"Start the bridge inside a desktop session, or without a window: \"quillmarsh --headless\" "
                    "(checked by \"quillmarsh doctor --headless\")."_s);
        // Tray and keys live on the display: without it there is nothing more to find out.
        for (const QString &check : {u"Tray"_s, u"Hot keys"_s})
            report.fail(group, check, u"not looked for without a display"_s,
                        u"See the display above; a bridge without a window needs neither."_s);
        co_return;
    }
    report.pass(group, u"Display"_s, u"found"_s);

    if (const std::optional<QString> missing = Console::missingTray())
        report.fail(group, u"Tray"_s, *missing,
                    u"Add a system tray (status notifier) area to the desktop's panel; until then the window "
                    "opens with Ctrl+Shift+F10."_s);
    else
        report.pass(group, u"Tray"_s, u"found"_s);

    if (findings.bridgePid)
        report.pass(group, u"Hot keys"_s,
                    u"not tried: the running bridge (pid %1) holds them"_s.arg(*findings.bridgePid));
    else
        co_await _checkHotkeys(report);
}

QCoro::Task<> DesktopChecks::_checkHotkeys(DoctorReport &report)
{
    progress(u"Asking for the hot keys…"_s);
    GlobalHotkeys &hotkeys = Seam<GlobalHotkeys>::get();
    QList<HotkeyRefusal> refusals;
    const PendingResult<QList<HotkeyRefusal>> later;
    hotkeys.onRefused = [later](const QList<HotkeyRefusal> &refused) { later.settle(refused); };
    for (const auto &[keys, text] : wanted()) {
        if (std::optional<QString> error = hotkeys.registerHotkey(keys, u"Checked by quillmarsh doctor"_s, [] {}))
            refusals.append({keys, *error});
    }
    // A system that grants keys later (a desktop portal) answers within moments.
    if (refusals.isEmpty()) {
        if (const std::optional<QList<HotkeyRefusal>> refused = co_await later.wait(hotkeyLimit))
            refusals = *refused;
    }
    hotkeys.unregisterAll();
    hotkeys.onRefused = nullptr;

    if (refusals.isEmpty()) {
        report.pass(group, u"Hot keys"_s, u"Ctrl+Shift+F10 and Ctrl+Shift+F9 can be had"_s);
        co_return;
    }
    QStringList reasons;
    for (const HotkeyRefusal &refusal : std::as_const(refusals))
        reasons.append(u"%1: %2"_s.arg(keyText(refusal.keys), refusal.reason));
    report.fail(group, u"Hot keys"_s, reasons.join(u"; "_s),
                u"Free the keys in the program or desktop setting that holds them; the tray icon shows the window "
                "without them."_s);
}
