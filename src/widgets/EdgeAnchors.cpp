#include "EdgeAnchors.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

EdgeAnchors* EdgeAnchors::For(QWidget* container) {
    if (auto* existing = container->findChild<EdgeAnchors*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new EdgeAnchors(container);
}

EdgeAnchors::EdgeAnchors(QWidget* container) : QObject(container), mContainer(container), mLastSize(container->size()) {
    container->installEventFilter(this);
}

void EdgeAnchors::Add(QWidget* control, Qt::Edges edges) {
    // A size change still pending must not move the new control.
    Apply();
    for (Entry& e : mEntries) {
        if (e.control == control) {
            e.edges = edges;
            e.wanted = e.applied = control->geometry();
            return;
        }
    }
    mEntries.push_back({control, edges, control->geometry(), control->geometry()});
}

Qt::Edges EdgeAnchors::EdgesOf(const QWidget* control) const {
    for (const Entry& e : mEntries)
        if (e.control == control) return e.edges;
    return {};
}

bool EdgeAnchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mContainer && event->type() == QEvent::Resize) Apply();
    return QObject::eventFilter(watched, event);
}

void EdgeAnchors::Apply() {
    const QSize now = mContainer->size();
    const int dw = now.width() - mLastSize.width();
    const int dh = now.height() - mLastSize.height();
    mLastSize = now;
    if (dw == 0 && dh == 0) return;

    for (Entry& e : mEntries) {
        if (!e.control) continue;
        // Someone else moved or sized the control: carry on from there.
        if (e.control->geometry() != e.applied) e.wanted = e.control->geometry();

        QRect r = e.wanted;
        const bool left = e.edges & Qt::LeftEdge, right = e.edges & Qt::RightEdge;
        const bool top = e.edges & Qt::TopEdge, bottom = e.edges & Qt::BottomEdge;
        if (left && right)
            r.setWidth(r.width() + dw);
        else if (right)
            r.translate(dw, 0);
        if (top && bottom)
            r.setHeight(r.height() + dh);
        else if (bottom)
            r.translate(0, dh);
        e.wanted = r;
        e.applied = QRect(r.topLeft(), QSize(std::max(0, r.width()), std::max(0, r.height())));
        e.control->setGeometry(e.applied);
    }
}
