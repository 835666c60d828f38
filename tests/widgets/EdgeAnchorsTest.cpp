#include "EdgeAnchors.h"

#include <QTest>
#include <QWidget>

class EdgeAnchorsTest : public QObject {
    Q_OBJECT
private slots:
    void controlsKeepTheirDistances() {
        QWidget box;
        box.resize(500, 500);
        struct Case {
            Qt::Edges edges;
            QRect before, after;
        } cases[] = {
            {Qt::TopEdge | Qt::LeftEdge, {20, 24, 71, 20}, {20, 24, 71, 20}},
            {Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge, {100, 23, 359, 22}, {100, 23, 659, 22}},
            {Qt::TopEdge | Qt::RightEdge, {458, 23, 22, 22}, {758, 23, 22, 22}},
            {Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge, {20, 57, 460, 372}, {20, 57, 760, 472}},
            {Qt::BottomEdge | Qt::RightEdge, {341, 441, 139, 22}, {641, 541, 139, 22}},
            {Qt::BottomEdge | Qt::LeftEdge, {20, 441, 22, 22}, {20, 541, 22, 22}},
        };
        QList<QWidget*> controls;
        for (const Case& c : cases) {
            auto* w = new QWidget(&box);
            w->setGeometry(c.before);
            EdgeAnchors::For(&box)->Add(w, c.edges);
            controls << w;
        }
        box.show();
        box.resize(800, 600);
        for (int i = 0; i < controls.size(); ++i) QCOMPARE(controls[i]->geometry(), cases[i].after);
        box.resize(500, 500);
        for (int i = 0; i < controls.size(); ++i) QCOMPARE(controls[i]->geometry(), cases[i].before);
    }

    void movedControlMovesOnFromItsNewPlace() {
        QWidget box;
        box.resize(500, 500);
        auto* w = new QWidget(&box);
        w->setGeometry(20, 441, 22, 22);
        EdgeAnchors::For(&box)->Add(w, Qt::BottomEdge | Qt::LeftEdge);
        box.show();
        w->move(239, 232);
        box.resize(500, 600);
        QCOMPARE(w->pos(), QPoint(239, 332));
    }

    void shrinkingBelowZeroComesBackWhole() {
        QWidget box;
        box.resize(500, 500);
        auto* w = new QWidget(&box);
        w->setGeometry(20, 57, 460, 372);
        EdgeAnchors::For(&box)->Add(w, Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
        box.show();
        box.resize(64, 64);
        QCOMPARE(w->size(), QSize(24, 0));
        box.resize(500, 500);
        QCOMPARE(w->geometry(), QRect(20, 57, 460, 372));
    }
};

QTEST_MAIN(EdgeAnchorsTest)
#include "EdgeAnchorsTest.moc"
