#pragma once

#include <QPixmap>
#include <QWidget>

class QTimer;

// An indeterminate progress indicator: an arc that turns while it is visible.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 40, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // One picture of the turning arc, for places that take an icon (a button's spinner).
    static QPixmap frame(int diameter, int angle, const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int diameter;
    int angle = 0;
    QTimer *timer;
};
