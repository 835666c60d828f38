#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon AppIcon() {
    static const QIcon icon = [] {
        QIcon drawn;
        QSvgRenderer svg(QStringLiteral(":/vantorel/vantorel.svg"));
        if (!svg.isValid()) return drawn;
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            QPixmap picture(size, size);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            svg.render(&painter);
            painter.end();
            drawn.addPixmap(picture);
        }
        return drawn;
    }();
    return icon;
}
