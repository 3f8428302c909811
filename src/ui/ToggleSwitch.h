#pragma once

#include <QAbstractButton>

// An on/off switch: a track with a knob that sits right when on. Checkable; clicking or Space
// flips it.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
