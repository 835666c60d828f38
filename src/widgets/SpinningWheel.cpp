/*
 * Draws a ring of spokes, each fading by how far it trails the current step, around the widget's
 * centre. A timer advances the step and asks for a repaint. The timer is started only in showEvent
 * and stopped in hideEvent, so a hidden wheel neither ticks nor repaints.
 */
#include "SpinningWheel.h"

#include <QPainter>

#include <algorithm>

SpinningWheel::SpinningWheel(QWidget* parent) : QWidget(parent) {
    mTimer.setInterval(80);
    connect(&mTimer, &QTimer::timeout, this, [this] {
        mStep = (mStep + 1) % kSpokes;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void SpinningWheel::showEvent(QShowEvent* event) {
    mTimer.start();
    QWidget::showEvent(event);
}

void SpinningWheel::hideEvent(QHideEvent* event) {
    mTimer.stop();
    QWidget::hideEvent(event);
}

void SpinningWheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 1.0;
    const qreal inner = outer * 0.45;
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(std::max(1.5, side / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at mStep is darkest; the ones behind it fade out.
        const int age = (mStep - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        // Alpha falls from 1.0 for the current spoke to 1 - 0.8 * 11 / 12, about 0.27, for the
        // spoke just ahead of it, so no spoke vanishes entirely.
        c.setAlphaF(1.0 - 0.8 * age / kSpokes);
        QPen spoke = pen;
        spoke.setColor(c);
        p.setPen(spoke);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.restore();
    }
}
