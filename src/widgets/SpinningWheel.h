#pragma once

#include <QTimer>
#include <QWidget>

// An indeterminate busy indicator: a ring of spokes whose brightest spoke
// goes round while the wheel is visible.
class SpinningWheel : public QWidget {
    Q_OBJECT
public:
    explicit SpinningWheel(QWidget* parent = nullptr);

    // Index of the brightest spoke; advances with every tick.
    int Step() const { return mStep; }

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kSpokes = 12;
    QTimer mTimer;
    int mStep = 0;
};
