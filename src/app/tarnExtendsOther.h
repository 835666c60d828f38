#pragma once

class QWidget;

namespace tarnExtendsOther {

// Centres `me` over `other`; both lie in the same container.
void CenterMe(QWidget& me, const QWidget& other);

}  // namespace tarnExtendsOther
