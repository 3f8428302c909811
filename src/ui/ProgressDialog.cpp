#include "ui/ProgressDialog.h"

#include "ui/BusyIndicator.h"
#include "ui/Metrics.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>

ProgressDialog::ProgressDialog(const QString &title, const QString &text, QWidget *parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setModal(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin, Metrics::dialogMargin);
    layout->setSpacing(Metrics::groupGap);
    layout->addWidget(new BusyIndicator(32, this));
    layout->addWidget(new QLabel(text, this));
}

void ProgressDialog::finish()
{
    finished = true;
    close();
}

void ProgressDialog::reject()
{
    if (finished)
        QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    if (finished)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
