#include "ui/DialogHeading.h"

#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"

#include <QHBoxLayout>
#include <QLabel>

QHBoxLayout *dialogHeading(const QString &icon, const QString &title, QWidget *parent)
{
    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    auto *picture = new QLabel(parent);
    picture->setObjectName(QStringLiteral("headingIcon"));
    picture->setPixmap(MaterialIcons::icon(icon).pixmap(Metrics::toolIconSize, Metrics::toolIconSize));
    auto *text = new QLabel(title, parent);
    text->setObjectName(QStringLiteral("headingText"));
    text->setTextFormat(Qt::PlainText);
    QFont bold = text->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    text->setFont(bold);
    heading->addWidget(picture);
    heading->addWidget(text, 1);
    return heading;
}
