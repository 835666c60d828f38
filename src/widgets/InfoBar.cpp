#include "InfoBar.h"

#include "EdgeAnchors.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

// Comma-separated list; the empty text has no pieces.
QStringList Pieces(const QString& list) {
    if (list.isEmpty()) return {};
    return list.split(QLatin1Char(','));
}

}  // namespace

InfoBar::InfoBar(QWidget* parent) : QWidget(parent) {}

void InfoBar::SetNumberPanels(int count) {
    if (count < 0) return;
    mNumberPanels = count;
    Rebuild();
}

void InfoBar::SetText(const QString& text) {
    mText = text;
    Rebuild();
}

void InfoBar::SetOrientation(const QString& orientation) {
    mOrientation = orientation;
    Rebuild();
}

void InfoBar::Rebuild() {
    SetupPanelText();
    SetupPanelOrientation();
    update();
}

void InfoBar::SetupPanelText() {
    const QString old = PanelText.isEmpty() ? QString() : PanelText.join(QLatin1Char(','));
    PanelText.resize(mNumberPanels);
    const QStringList pieces = Pieces(mText);
    for (qsizetype i = 0; i < std::min(pieces.size(), PanelText.size()); ++i) PanelText[i] = pieces[i];
    // A panel that already shows something keeps it.
    if (!old.isEmpty()) {
        const QStringList previous = old.split(QLatin1Char(','));
        for (qsizetype i = 0; i < std::min(previous.size(), PanelText.size()); ++i)
            if (!previous[i].isEmpty()) PanelText[i] = previous[i];
    }
}

void InfoBar::SetupPanelOrientation() {
    POrient.resize(mNumberPanels);
    const QStringList pieces = Pieces(mOrientation);
    qsizetype i = 0;
    for (; i < std::min(pieces.size(), PanelText.size()); ++i) POrient[i] = pieces[i].toUpper();
    for (; i < PanelText.size() && i < POrient.size(); ++i) POrient[i] = QStringLiteral("L");
}

void InfoBar::SetPanelText(int panel, const QString& text, int align) {
    if (panel < 1 || panel > mNumberPanels) return;
    PanelText[panel - 1] = text;
    static const char* const codes[] = {"L", "R", "C"};
    if (align >= 0 && align <= 2) POrient[panel - 1] = QLatin1String(codes[align]);
    update();
}

QString InfoBar::GetPanelText(int panel) const {
    if (panel < 1 || panel > mNumberPanels || panel > PanelText.size()) return {};
    return PanelText[panel - 1];
}

void InfoBar::showEvent(QShowEvent* event) {
    if (!mOpened) {
        mOpened = true;
        OpenHandler();
    }
    QWidget::showEvent(event);
}

void InfoBar::OpenHandler() {
    PrintFont = QStringLiteral("Gill Sans");
    const int height = 18;
    TextSize = height - 5;
    if (QWidget* window = parentWidget()) {
        setGeometry(0, window->height() - height, window->width() - 14, height);
        EdgeAnchors::For(window)->Add(this, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    } else {
        resize(width(), height);
    }
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    if (PanelText.isEmpty()) Rebuild();
    emit Open();
}

QFont InfoBar::PanelFont() const {
    QFont f(PrintFont.isEmpty() ? font().family() : PrintFont);
    // Where the named face is missing, the platform's sans-serif stands in.
    f.setStyleHint(QFont::SansSerif);
    if (TextSize > 0) f.setPixelSize(TextSize);
    return f;
}

void InfoBar::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setFont(PanelFont());
    const QFontMetrics fm(g.font());
    const double h = height();
    yPos = static_cast<int>((h - fm.height()) / 2.0 + (fm.height() + fm.ascent()) / 2.0 - 2.0);

    g.fillRect(rect(), BackgroundColor);
    g.setPen(OutlineColor);
    g.setBrush(Qt::NoBrush);
    g.drawRect(0, 0, width() - 1, height() - 1);

    emit Paint(g);

    DrawPanels(g);
    DrawStrings(g);
}

void InfoBar::DrawPanels(QPainter& g) {
    const int n = std::max(1, mNumberPanels);
    if (n == 1) {
        MaxTextWidth = width() - 4;
        PanelStep = 0;
        return;
    }
    PanelStep = static_cast<int>(static_cast<double>(width()) / n);
    MaxTextWidth = PanelStep - 4;
    g.setPen(OutlineColor);
    for (int x : Separators()) g.drawLine(x, 0, x, height());
    SetupPanelOrientation();
}

QList<int> InfoBar::Separators() const {
    QList<int> xs;
    if (PanelStep <= 0) return xs;
    for (int i = 1; i < std::max(1, mNumberPanels); ++i) xs.push_back(i * PanelStep);
    return xs;
}

QList<InfoBar::Placement> InfoBar::TextPlacements(const QFontMetricsF& metrics) const {
    QList<Placement> out;
    const int w = MaxTextWidth;
    for (int i = 0; i < mNumberPanels && i < PanelText.size() && i < POrient.size(); ++i) {
        const QString& t = PanelText[i];
        const int x = i * PanelStep + 2;
        const double full = metrics.horizontalAdvance(t);
        const QString code = POrient[i].toUpper();
        Placement p;
        p.panel = i;
        p.baseline = yPos;
        p.width = w;
        p.shown = metrics.elidedText(t, Qt::ElideRight, w);
        if (code == QLatin1String("L"))
            p.x = x;
        else if (code == QLatin1String("R"))
            p.x = static_cast<int>(x + w - full);
        else if (code == QLatin1String("C"))
            p.x = static_cast<int>(x + w / 2.0 - full / 2.0);
        else
            continue;
        out.push_back(p);
    }
    return out;
}

void InfoBar::DrawStrings(QPainter& g) {
    g.setPen(TextColor);
    for (const Placement& p : TextPlacements(QFontMetricsF(g.font(), g.device())))
        g.drawText(QPointF(p.x, p.baseline), p.shown);
}

}  // namespace vantorel
