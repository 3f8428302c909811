#pragma once

#include <QDialog>

// The progress dialog of a request the user waits for: neither Escape nor the close button
// dismisses it; only finish() does, once the request has its outcome.
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    // A modal dialog titled `title` with a turning indicator beside `text`; deletes itself on close.
    ProgressDialog(const QString &title, const QString &text, QWidget *parent = nullptr);

    void finish();
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool finished = false;
};
