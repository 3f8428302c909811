#include "ui/ConfirmationDialog.h"

#include "ui/ActionButton.h"
#include "ui/MaterialIcons.h"
#include "ui/Metrics.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QDialog *confirmationDialog(QWidget *parent, const QString &title, const QString &icon, const QString &text,
                            const QString &confirm, const QColor &confirmColour)
{
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setObjectName(u"confirmation"_s);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    layout->setSpacing(Metrics::groupGap - 4);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    auto *picture = new QLabel(dialog);
    picture->setPixmap(MaterialIcons::pixmap(icon, 32, confirmColour));
    head->addWidget(picture);
    auto *heading = new QLabel(u"<b>%1</b>"_s.arg(title.toHtmlEscaped()), dialog);
    head->addWidget(heading, 1);
    layout->addLayout(head);
    auto *message = new QLabel(text, dialog);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
    layout->addSpacing(Metrics::fieldGap);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(Metrics::buttonGap);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(u"Cancel"_s, dialog);
    cancel->setObjectName(u"cancel"_s);
    auto *ok = actionButton(confirm, QString(), confirmColour, dialog);
    ok->setObjectName(u"confirm"_s);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}
