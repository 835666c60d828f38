#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps child controls at a fixed distance from the edges of their container
// when it is resized. A control anchored to left and right stretches with the
// container's width, one anchored to right only moves with the right edge,
// and the same for top and bottom.
//
// Resizes are applied as changes of the container's size, so a control that
// is moved by the program keeps its new place and moves on from there.
class EdgeAnchors : public QObject {
    Q_OBJECT
public:
    // The anchors of `container`, created on first use.
    static EdgeAnchors* For(QWidget* container);

    void Add(QWidget* control, Qt::Edges edges);
    Qt::Edges EdgesOf(const QWidget* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EdgeAnchors(QWidget* container);
    void Apply();

    struct Entry {
        QPointer<QWidget> control;
        Qt::Edges edges;
        QRect wanted;   // unclamped geometry after the last resize
        QRect applied;  // geometry as last set
    };
    QWidget* mContainer;
    QSize mLastSize;
    QList<Entry> mEntries;
};
