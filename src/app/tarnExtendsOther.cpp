#include "tarnExtendsOther.h"

#include <QWidget>

namespace tarnExtendsOther {

void CenterMe(QWidget& me, const QWidget& other) {
    const int left = static_cast<int>((other.width() - me.width()) / 2.0 + other.x());
    const int top = static_cast<int>((other.height() - me.height()) / 2.0 + other.y());
    me.move(left, top);
    me.update();
}

}  // namespace tarnExtendsOther
