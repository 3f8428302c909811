#include "screens/TitleBar.h"

#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TitleBar::TitleBar(const QString &text, QWidget *parent)
    : QWidget(parent), title(new QLabel(text, this)), actions(new QHBoxLayout), trailing(new QHBoxLayout)
{
    setObjectName(QStringLiteral("titleBar"));
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::pageMargin - 8, 8, 8, 8);
    layout->addWidget(title);
    layout->addStretch(1);
    actions->setSpacing(4);
    layout->addLayout(actions);
    layout->addWidget(themeToggleButton(this));
    trailing->setSpacing(4);
    layout->addLayout(trailing);
}

void TitleBar::addTrailingAction(QWidget *widget)
{
    widget->setParent(this);
    trailing->addWidget(widget);
}

void TitleBar::addAction(QWidget *widget)
{
    widget->setParent(this);
    actions->addWidget(widget);
}
