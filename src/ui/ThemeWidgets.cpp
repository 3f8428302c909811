#include "ui/ThemeWidgets.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
const QColor seed(0x67, 0x3A, 0xB7); // deep purple

// Fusion, with the icon font's glyphs in place of the style's own coloured pictures wherever Qt's
// stock widgets ask for one (message boxes, the folder picker), so that every window shows the
// same monochrome icons.
class ThemeStyle : public QProxyStyle
{
public:
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        static const QHash<int, QString> glyphs{
            {SP_MessageBoxWarning, u"warning"_s},      {SP_MessageBoxCritical, u"error"_s},
            {SP_MessageBoxInformation, u"info"_s},     {SP_MessageBoxQuestion, u"help"_s},
            {SP_DirIcon, u"folder"_s},                 {SP_DirOpenIcon, u"folder_open"_s},
            {SP_DirClosedIcon, u"folder"_s},           {SP_DirLinkIcon, u"folder"_s},
            {SP_FileDialogNewFolder, u"create_new_folder"_s}, {SP_FileDialogToParent, u"arrow_upward"_s},
            {SP_ArrowBack, u"arrow_back"_s},           {SP_ArrowForward, u"arrow_forward"_s},
            {SP_FileIcon, u"description"_s},           {SP_FileLinkIcon, u"description"_s},
            {SP_FileDialogDetailedView, u"view_list"_s}, {SP_FileDialogListView, u"view_module"_s},
            {SP_DialogSaveButton, u"save"_s},          {SP_BrowserReload, u"refresh"_s},
        };
        const auto glyph = glyphs.constFind(which);
        if (glyph == glyphs.cend() || MaterialIcons::codePoint(*glyph) == 0)
            return QProxyStyle::standardIcon(which, option, widget);
        // Message boxes show their icon in the state's colour.
        if (which == SP_MessageBoxWarning)
            return MaterialIcons::icon(*glyph, statusWarning());
        if (which == SP_MessageBoxCritical)
            return MaterialIcons::icon(*glyph, statusDanger());
        return MaterialIcons::icon(*glyph);
    }
};

void updateToggle(QToolButton *button, ThemeMode mode)
{
    const QColor ink = themePalette(mode).color(QPalette::ButtonText);
    if (mode == ThemeMode::Dark) {
        button->setIcon(MaterialIcons::icon(u"light_mode"_s, ink));
        button->setToolTip(QStringLiteral("Light theme"));
    } else {
        button->setIcon(MaterialIcons::icon(u"dark_mode"_s, ink));
        button->setToolTip(QStringLiteral("Dark theme"));
    }
}
} // namespace

AccentColours themeAccent(ThemeMode mode)
{
    // White text reads on both: the seed itself on light surfaces, one step lighter on dark ones.
    if (mode == ThemeMode::Light)
        return {seed, Qt::white};
    return {QColor(0x7E, 0x57, 0xC2), Qt::white};
}

QColor statusOk() { return QColor(0x43, 0xA0, 0x47); }
QColor statusDanger() { return QColor(0xE5, 0x39, 0x35); }
QColor statusWarning() { return QColor(0xFB, 0x8C, 0x00); }

QPalette themePalette(ThemeMode mode)
{
    QPalette p;
    const AccentColours accent = themeAccent(mode);
    if (mode == ThemeMode::Light) {
        const QColor surface(0xFE, 0xF7, 0xFF), container(0xF3, 0xED, 0xF7), ink(0x1D, 0x1B, 0x20);
        p.setColor(QPalette::Window, surface);
        p.setColor(QPalette::WindowText, ink);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, container);
        p.setColor(QPalette::Text, ink);
        p.setColor(QPalette::Button, container);
        p.setColor(QPalette::ButtonText, ink);
        p.setColor(QPalette::ToolTipBase, ink);
        p.setColor(QPalette::ToolTipText, surface);
        p.setColor(QPalette::PlaceholderText, QColor(0x79, 0x74, 0x7E));
        p.setColor(QPalette::Mid, QColor(0xCA, 0xC4, 0xD0));
        p.setColor(QPalette::Midlight, QColor(0xE7, 0xE0, 0xEC));
        p.setColor(QPalette::Link, seed);
    } else {
        const QColor surface(0x14, 0x12, 0x18), container(0x2B, 0x29, 0x30), ink(0xE6, 0xE0, 0xE9);
        p.setColor(QPalette::Window, surface);
        p.setColor(QPalette::WindowText, ink);
        p.setColor(QPalette::Base, QColor(0x1D, 0x1B, 0x20));
        p.setColor(QPalette::AlternateBase, container);
        p.setColor(QPalette::Text, ink);
        p.setColor(QPalette::Button, container);
        p.setColor(QPalette::ButtonText, ink);
        p.setColor(QPalette::ToolTipBase, ink);
        p.setColor(QPalette::ToolTipText, surface);
        p.setColor(QPalette::PlaceholderText, QColor(0x93, 0x8F, 0x99));
        p.setColor(QPalette::Mid, QColor(0x49, 0x45, 0x4F));
        p.setColor(QPalette::Midlight, QColor(0x36, 0x34, 0x3B));
        p.setColor(QPalette::Link, QColor(0xB3, 0x9D, 0xDB));
    }
    p.setColor(QPalette::Highlight, accent.fill);
    p.setColor(QPalette::HighlightedText, accent.onFill);
    p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::PlaceholderText));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::PlaceholderText));
    p.setColor(QPalette::Disabled, QPalette::WindowText, p.color(QPalette::PlaceholderText));
    return p;
}

ErrorColours themeErrorColours(ThemeMode mode)
{
    if (mode == ThemeMode::Light)
        return {QColor(0xB3, 0x26, 0x1E), QColor(0xF9, 0xDE, 0xDC), QColor(0x41, 0x0E, 0x0B)};
    return {QColor(0xF2, 0xB8, 0xB5), QColor(0x8C, 0x1D, 0x18), QColor(0xF9, 0xDE, 0xDC)};
}

QString themeStyleSheet(ThemeMode mode)
{
    const QPalette p = themePalette(mode);
    const QString arrow = mode == ThemeMode::Dark ? u":/ui/combo-arrow-dark.png"_s : u":/ui/combo-arrow-light.png"_s;
    // The frame is 1 px; the focused frame keeps its width so that nothing shifts on focus. Every
    // control that takes the keyboard shows it: fields and tool buttons with the accent, push
    // buttons with the text colour (the accent already marks the default button).
    const int inner = Metrics::controlHeight - 2;
    QString sheet = uR"(
QLineEdit, QComboBox {
    background: %base; color: %text; border: 1px solid %outline; border-radius: %radiuspx;
    padding: 0 %padpx; min-height: %innerpx;
    selection-background-color: %accent; selection-color: %onaccent;
}
QLineEdit:focus, QComboBox:focus, QComboBox:on { border-color: %accent; }
QLineEdit:disabled, QComboBox:disabled { color: %dim; background: %window; }
QComboBox::drop-down { border: none; width: 28px; }
QComboBox::down-arrow { image: url(%arrow); }
QComboBox QAbstractItemView {
    background: %base; color: %text; border: 1px solid %outline;
    selection-background-color: %accent; selection-color: %onaccent; outline: none;
}
QPushButton {
    background: %button; color: %buttontext; border: 1px solid %outline; border-radius: %radiuspx;
    padding: 0 %buttonpadpx; min-height: %innerpx;
}
QPushButton:hover { background: %hover; }
QPushButton:pressed, QPushButton:checked { background: %accent; color: %onaccent; border-color: %accent; }
QPushButton:default { border-color: %accent; }
QPushButton:focus { border-color: %text; }
QPushButton:disabled { color: %dim; }
QPushButton::menu-indicator {
    image: url(%arrow); subcontrol-origin: padding; subcontrol-position: center right; right: 2px;
}
QPushButton[primary="true"] { background: %accent; color: %onaccent; border-color: %accent; }
QPushButton[primary="true"]:hover { background: %accentdark; border-color: %accentdark; }
QPushButton[primary="true"]:focus { border-color: %text; }
QPushButton[primary="true"]:disabled { background: %hover; color: %dim; border-color: %outline; }
QPushButton[dropDown="true"] {
    background: %base; color: %text; text-align: left; padding: 0 %padpx;
    image: url(%arrow); image-position: right center;
}
QPushButton[dropDown="true"]:hover, QPushButton[dropDown="true"]:pressed { background: %base; border-color: %accent; }
QCheckBox { spacing: 8px; }
QCheckBox::indicator {
    width: 16px; height: 16px; border: 1px solid %dim; border-radius: 4px; background: %base;
}
QCheckBox::indicator:hover { border-color: %accent; }
QCheckBox::indicator:checked { background: %accent; border-color: %accent; image: url(:/ui/check-mark.png); }
QCheckBox::indicator:disabled { border-color: %outline; }
QPlainTextEdit {
    background: %base; color: %text; border: 1px solid %outline; border-radius: %radiuspx; padding: 6px;
    selection-background-color: %accent; selection-color: %onaccent;
}
QToolButton { border: 1px solid transparent; border-radius: %radiuspx; padding: 3px; }
QToolButton:hover { background: %hover; }
QToolButton:focus { border-color: %accent; }
QToolButton[popupMode="2"] { padding-right: 17px; }
QToolButton::menu-indicator {
    image: url(%arrow); subcontrol-origin: padding; subcontrol-position: center right; right: 4px;
}
)"_s;
    sheet.replace(u"%base"_s, p.color(QPalette::Base).name())
        .replace(u"%text"_s, p.color(QPalette::Text).name())
        .replace(u"%outline"_s, p.color(QPalette::Mid).name())
        .replace(u"%radius"_s, QString::number(Metrics::cornerRadius))
        .replace(u"%buttonpad"_s, QString::number(Metrics::buttonPaddingX))
        .replace(u"%pad"_s, QString::number(Metrics::controlPaddingX))
        .replace(u"%inner"_s, QString::number(inner))
        .replace(u"%onaccent"_s, p.color(QPalette::HighlightedText).name())
        .replace(u"%accentdark"_s, p.color(QPalette::Highlight).darker(115).name())
        .replace(u"%accent"_s, p.color(QPalette::Highlight).name())
        .replace(u"%dim"_s, p.color(QPalette::PlaceholderText).name())
        .replace(u"%window"_s, p.color(QPalette::Window).name())
        .replace(u"%arrow"_s, arrow)
        .replace(u"%buttontext"_s, p.color(QPalette::ButtonText).name())
        .replace(u"%button"_s, p.color(QPalette::Button).name())
        .replace(u"%hover"_s, p.color(QPalette::Midlight).name());
    return sheet;
}

void applyTheme(ThemeMode mode)
{
    static bool styled = false;
    if (!styled) {
        QApplication::setStyle(new ThemeStyle);
        styled = true;
    }
    QApplication::setPalette(themePalette(mode));
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance()))
        application->setStyleSheet(themeStyleSheet(mode));
}

QToolButton *themeToggleButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("themeToggleButton"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(Metrics::toolIconSize, Metrics::toolIconSize));
    auto &notifier = themeModeNotifier();
    updateToggle(button, notifier.value());
    QObject::connect(&notifier, &ObservableBase::changed, button,
                     [button] { updateToggle(button, themeModeNotifier().value()); });
    QObject::connect(button, &QToolButton::clicked, button, [] { toggleTheme(); });
    return button;
}
