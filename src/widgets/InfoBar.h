#pragma once

#include <QColor>
#include <QFontMetricsF>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace vantorel {

// A self-drawn status bar: equal panels separated by vertical lines, each
// showing one short text aligned left, right or centred.
//
// Panel texts and alignments are given as comma-separated lists (Text,
// Orientation) or one panel at a time (SetPanelText). When it is first shown
// the bar lays itself out along the bottom of its parent: the parent's width
// less 14, 18 high, anchored to the left, right and bottom edges.
class InfoBar : public QWidget {
    Q_OBJECT
public:
    explicit InfoBar(QWidget* parent = nullptr);

    int NumberPanels() const { return mNumberPanels; }
    // Negative counts are ignored.
    void SetNumberPanels(int count);
    const QString& Text() const { return mText; }
    void SetText(const QString& text);
    const QString& Orientation() const { return mOrientation; }
    void SetOrientation(const QString& orientation);

    // `panel` counts from 1; `align` is 0 left, 1 right, 2 centred (any other
    // value keeps the alignment). Panels outside 1..NumberPanels are ignored.
    virtual void SetPanelText(int panel, const QString& text, int align);
    virtual QString GetPanelText(int panel) const;

    QColor TextColor{102, 102, 102};
    QStringList PanelText;
    QColor BackgroundColor{255, 255, 255};
    QColor OutlineColor{230, 230, 230};

    // Where one panel's text goes, as the last paint computed it.
    struct Placement {
        int panel = 0;  // counted from 0
        int x = 0;      // left end of the drawn text
        int baseline = 0;
        int width = 0;  // width limit
        QString shown;  // the text, shortened with an ellipsis if needed
    };

    // Geometry of the last paint.
    int LastPanelStep() const { return PanelStep; }
    int LastMaxTextWidth() const { return MaxTextWidth; }
    int LastYPos() const { return yPos; }
    const QStringList& Alignments() const { return POrient; }
    QList<int> Separators() const;
    QList<Placement> TextPlacements(const QFontMetricsF& metrics) const;
    // The font the texts are drawn in.
    QFont PanelFont() const;

signals:
    void Open();
    void Paint(QPainter& g);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    virtual void OpenHandler();

private:
    void DrawStrings(QPainter& g);
    void DrawPanels(QPainter& g);
    void SetupPanelOrientation();
    void SetupPanelText();
    void Rebuild();

    QString PrintFont;
    int yPos = 0;
    int mNumberPanels = 1;
    int MaxTextWidth = 0;
    QString mText;
    int PanelStep = 0;
    QString mOrientation = QStringLiteral("L");
    QStringList POrient;
    int TextSize = 0;
    bool mOpened = false;
};

}  // namespace vantorel
