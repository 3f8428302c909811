#include "screens/DeviceMenuItem.h"

#include <QHBoxLayout>
#include <QLabel>

DeviceMenuItem::DeviceMenuItem(const QIcon &icon, const QString &label, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceMenuItem"));
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("deviceMenuItemIcon"));
    picture->setFixedSize(iconSize, iconSize);
    picture->setPixmap(icon.pixmap(iconSize, iconSize));
    auto *text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("deviceMenuItemLabel"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 16, 6);
    layout->setSpacing(gap);
    layout->addWidget(picture);
    layout->addWidget(text, 1);
}
