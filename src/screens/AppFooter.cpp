#include "screens/AppFooter.h"

#include "update/UpdateService.h"

#include <QDate>

AppFooter::AppFooter(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("appFooter"));
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 6, 8, 8);
    setForegroundRole(QPalette::PlaceholderText);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    setFont(small);
    connect(&UpdateService::instance().installed, &ObservableBase::changed, this, &AppFooter::_refresh);
    _refresh();
}

QString AppFooter::textFor(int year, const std::optional<int> &installedBuild)
{
    QString text = QStringLiteral("© Quillmarsh %1").arg(year);
    if (installedBuild)
        text += QStringLiteral(" · v%1").arg(*installedBuild);
    return text;
}

void AppFooter::_refresh()
{
    setText(textFor(QDate::currentDate().year(), UpdateService::instance().installed.value()));
}
