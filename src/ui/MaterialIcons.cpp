#include "ui/MaterialIcons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace {

// The glyphs the screens use, by their names in the font.
const QHash<QString, char32_t> &codePoints()
{
    static const QHash<QString, char32_t> points{
        {QStringLiteral("add"), 0xe145},
        {QStringLiteral("add_circle"), 0xe147},
        {QStringLiteral("add_circle_outline"), 0xe148},
        {QStringLiteral("arrow_back"), 0xe5c4},
        {QStringLiteral("arrow_forward"), 0xe5c8},
        {QStringLiteral("arrow_upward"), 0xe5d8},
        {QStringLiteral("check"), 0xe5ca},
        {QStringLiteral("check_circle"), 0xe86c},
        {QStringLiteral("chevron_left"), 0xe5cb},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("content_copy"), 0xe14d},
        {QStringLiteral("create_new_folder"), 0xe2cc},
        {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("description"), 0xe873},
        {QStringLiteral("device_unknown"), 0xe339},
        {QStringLiteral("drive_file_move_outline"), 0xe9a1},
        {QStringLiteral("drive_folder_upload"), 0xe9a3},
        {QStringLiteral("edit"), 0xe3c9},
        {QStringLiteral("error"), 0xe000},
        {QStringLiteral("error_outline"), 0xe001},
        {QStringLiteral("file_download"), 0xe2c4},
        {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("folder_shared"), 0xe2c9},
        {QStringLiteral("help"), 0xe887},
        {QStringLiteral("info"), 0xe88e},
        {QStringLiteral("lan"), 0xeb2f},
        {QStringLiteral("light_mode"), 0xe518},
        {QStringLiteral("local_printshop"), 0xe555},
        {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("point_of_sale"), 0xf17e},
        {QStringLiteral("print"), 0xe8ad},
        {QStringLiteral("receipt_long"), 0xef6e},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("save"), 0xe161},
        {QStringLiteral("schedule"), 0xe8b5},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("send"), 0xe163},
        {QStringLiteral("stop"), 0xe047},
        {QStringLiteral("view_list"), 0xe8ef},
        {QStringLiteral("view_module"), 0xe8f0},
        {QStringLiteral("visibility"), 0xe8f4},
        {QStringLiteral("visibility_off"), 0xe8f5},
        {QStringLiteral("warning"), 0xe002},
        {QStringLiteral("wifi"), 0xe63e},
        {QStringLiteral("wifi_off"), 0xe648},
    };
    return points;
}

class GlyphEngine : public QIconEngine
{
public:
    GlyphEngine(char32_t glyph, QColor colour) : glyph(glyph), colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor ink = colour.isValid() ? colour : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            ink.setAlphaF(0.38f);
        const QString family = MaterialIcons::family();
        if (family.isEmpty() || glyph == 0)
            return;
        QFont font(family);
        font.setPixelSize(qMax(1, qMin(rect.width(), rect.height())));
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(font);
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QIconEngine *clone() const override { return new GlyphEngine(glyph, colour); }

private:
    char32_t glyph;
    QColor colour;
};

} // namespace

namespace MaterialIcons {

char32_t codePoint(const QString &name) { return codePoints().value(name, 0); }

QString family()
{
    static const QString loaded = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    return loaded;
}

QIcon icon(const QString &name, const QColor &colour) { return QIcon(new GlyphEngine(codePoint(name), colour)); }

QPixmap pixmap(const QString &name, int size, const QColor &colour)
{
    return icon(name, colour).pixmap(QSize(size, size));
}

} // namespace MaterialIcons
