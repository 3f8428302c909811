#include "screens/EditorFormParts.h"

#include "ui/Metrics.h"
#include "ui/ThemeWidgets.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace EditorFormParts {

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *smallPrint(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

QLineEdit *textField(const QString &objectName, const QString &hint, const QString &text, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(Metrics::controlHeight);
    return field;
}

QLabel *message(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->hide();
    return label;
}

void clearOnEdit(QLineEdit *field, QLabel *message)
{
    QObject::connect(field, &QLineEdit::textChanged, message, &QWidget::hide);
}

void clearOnEdit(QComboBox *field, QLabel *message)
{
    QObject::connect(field, &QComboBox::currentIndexChanged, message, &QWidget::hide);
}

bool isTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString messageStyle()
{
    return u"color: %1;"_s.arg(themeErrorColours(themeModeNotifier().value()).text.name());
}

void showProblems(const QList<QLabel *> &messages, const QMap<DeviceField, QLabel *> &labels,
                  const QList<FieldProblem> &problems)
{
    for (QLabel *label : messages)
        label->hide();
    for (const FieldProblem &problem : problems) {
        if (QLabel *label = labels.value(problem.field)) {
            label->setText(problem.text);
            label->show();
        }
    }
}

} // namespace EditorFormParts
