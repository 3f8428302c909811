#pragma once

#include "store/DeviceFieldRules.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

// Pieces the device editor's forms are built from, so that both look alike.
namespace EditorFormParts {

// A bold field title.
QLabel *caption(const QString &text, QWidget *parent);
// A note in small print below a group of fields.
QLabel *smallPrint(const QString &text, const QString &objectName, QWidget *parent);
QLineEdit *textField(const QString &objectName, const QString &hint, const QString &text, QWidget *parent);
// A field's validation message: hidden until a check fails.
QLabel *message(const QString &objectName, QWidget *parent);
// A field's message goes as soon as the field changes: the user is fixing it, and the check runs
// again on Save.
void clearOnEdit(QLineEdit *field, QLabel *message);
void clearOnEdit(QComboBox *field, QLabel *message);
// Whether a start setting is the boolean true (not merely a value that converts to true).
bool isTrue(const QVariant &value);
// Hides every message of a form, then shows each problem under the field it names; a problem of
// a field the form does not show is left to the caller.
void showProblems(const QList<QLabel *> &messages, const QMap<DeviceField, QLabel *> &labels,
                  const QList<FieldProblem> &problems);
// The look of the validation messages in the current theme.
QString messageStyle();

} // namespace EditorFormParts
