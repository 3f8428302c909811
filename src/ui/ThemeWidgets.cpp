#include "ui/ThemeWidgets.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QtMath>

namespace {
const QColor seed(0x67, 0x3A, 0xB7); // deep purple

QIcon sunIcon(const QColor &colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(24, 24), 9, 9);
    for (int i = 0; i < 8; ++i) {
        const qreal angle = i * M_PI / 4;
        painter.drawLine(QPointF(24 + 14 * qCos(angle), 24 + 14 * qSin(angle)),
                         QPointF(24 + 20 * qCos(angle), 24 + 20 * qSin(angle)));
    }
    return QIcon(pixmap);
}

QIcon moonIcon(const QColor &colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(QPointF(24, 24), 17, 17);
    QPainterPath bite;
    bite.addEllipse(QPointF(33, 16), 15, 15);
    painter.fillPath(disc.subtracted(bite), colour);
    return QIcon(pixmap);
}

void updateToggle(QToolButton *button, ThemeMode mode)
{
    const QColor ink = themePalette(mode).color(QPalette::ButtonText);
    if (mode == ThemeMode::Dark) {
        button->setIcon(sunIcon(ink));
        button->setToolTip(QStringLiteral("Light theme"));
    } else {
        button->setIcon(moonIcon(ink));
        button->setToolTip(QStringLiteral("Dark theme"));
    }
}
} // namespace

QPalette themePalette(ThemeMode mode)
{
    QPalette p;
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
        p.setColor(QPalette::Highlight, seed);
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Link, seed);
    } else {
        const QColor surface(0x14, 0x12, 0x18), container(0x2B, 0x29, 0x30), ink(0xE6, 0xE0, 0xE9);
        const QColor primary(0xD0, 0xBC, 0xFF);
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
        p.setColor(QPalette::Highlight, primary);
        p.setColor(QPalette::HighlightedText, QColor(0x38, 0x1E, 0x72));
        p.setColor(QPalette::Link, primary);
    }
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

void applyTheme(ThemeMode mode)
{
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(themePalette(mode));
}

QToolButton *themeToggleButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("themeToggleButton"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    auto &notifier = themeModeNotifier();
    updateToggle(button, notifier.value());
    QObject::connect(&notifier, &ObservableBase::changed, button,
                     [button] { updateToggle(button, themeModeNotifier().value()); });
    QObject::connect(button, &QToolButton::clicked, button, [] { toggleTheme(); });
    return button;
}
