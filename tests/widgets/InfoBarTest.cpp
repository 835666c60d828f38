#include "InfoBar.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using vantorel::InfoBar;

class InfoBarTest : public QObject {
    Q_OBJECT

    // A bar in a 500 by 500 window with the main window's design values.
    struct Window {
        QWidget parent;
        InfoBar* bar;
        Window(const QString& text = "Vantorel,Version 1.0,Notice") {
            parent.resize(500, 500);
            bar = new InfoBar(&parent);
            bar->setGeometry(0, 485, 100, 15);
            bar->SetOrientation("l,c,r");
            bar->SetText(text);
            bar->SetNumberPanels(3);
        }
        QImage Paint() {
            parent.show();
            return bar->grab().toImage();
        }
    };

private slots:
    void designValuesGiveThreePanels() {
        Window w;
        QCOMPARE(w.bar->PanelText, QStringList({"Vantorel", "Version 1.0", "Notice"}));
        QCOMPARE(w.bar->Alignments(), QStringList({"L", "C", "R"}));
    }

    void rebuildRules_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("codes");
        // Steps: "n=<count>", "t=<Text>", "o=<Orientation>", "p=<panel>|<text>|<align>".
        QTest::newRow("text fills only empty panels") << QStringList{"n=3", "p=2|kept|2", "t=a,b,c"}
                                                      << QStringList{"a", "kept", "c"} << QStringList{"L", "L", "L"};
        QTest::newRow("filled panel survives a new text")
            << QStringList{"t=a,b", "n=2", "t=x,y"} << QStringList{"a", "b"} << QStringList{"L", "L"};
        QTest::newRow("short orientation leaves the rest left")
            << QStringList{"n=4", "o=r,C"} << QStringList{"", "", "", ""} << QStringList{"R", "C", "L", "L"};
        QTest::newRow("codes are taken in capitals")
            << QStringList{"o=c,r,x", "n=3"} << QStringList{"", "", ""} << QStringList{"C", "R", "X"};
        QTest::newRow("more panels keep texts and take new ones from Text")
            << QStringList{"t=a,b,c", "n=1", "n=3"} << QStringList{"a", "b", "c"} << QStringList{"L", "L", "L"};
        QTest::newRow("fewer panels drop the last")
            << QStringList{"n=3", "t=a,b,c", "n=2"} << QStringList{"a", "b"} << QStringList{"L", "L"};
        QTest::newRow("zero panels") << QStringList{"t=a,b", "n=0"} << QStringList{} << QStringList{};
        QTest::newRow("negative count is ignored")
            << QStringList{"n=2", "n=-1"} << QStringList{"", ""} << QStringList{"L", "L"};
        QTest::newRow("comma inside a panel text shifts the rest")
            << QStringList{"n=3", "p=1|x,y|0", "t=a,b,c"} << QStringList{"x", "y", "c"} << QStringList{"L", "L", "L"};
    }

    void rebuildRules() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, codes);
        InfoBar bar;
        for (const QString& step : steps) {
            const QString arg = step.mid(2);
            if (step.startsWith("n="))
                bar.SetNumberPanels(arg.toInt());
            else if (step.startsWith("t="))
                bar.SetText(arg);
            else if (step.startsWith("o="))
                bar.SetOrientation(arg);
            else if (step.startsWith("p=")) {
                const QStringList a = arg.split('|');
                bar.SetPanelText(a[0].toInt(), a[1], a[2].toInt());
            }
        }
        QCOMPARE(bar.PanelText, texts);
        QCOMPARE(bar.Alignments(), codes);
    }

    void panelTextByNumber() {
        Window w;
        w.bar->SetPanelText(2, "Version 0.1.0", 2);
        QCOMPARE(w.bar->GetPanelText(2), QString("Version 0.1.0"));
        QCOMPARE(w.bar->Alignments()[1], QString("C"));
        w.bar->SetPanelText(3, "right", 1);
        QCOMPARE(w.bar->Alignments()[2], QString("R"));
        w.bar->SetPanelText(1, "same", 9);  // unknown alignment keeps "L"
        QCOMPARE(w.bar->Alignments()[0], QString("L"));

        w.bar->SetPanelText(4, "nowhere", 0);
        w.bar->SetPanelText(0, "nowhere", 0);
        QCOMPARE(w.bar->PanelText, QStringList({"same", "Version 0.1.0", "right"}));
        QCOMPARE(w.bar->GetPanelText(0), QString());
        QCOMPARE(w.bar->GetPanelText(4), QString());
        QCOMPARE(w.bar->GetPanelText(3), QString("right"));
    }

    void opensAlongTheBottomAndFollowsTheWindow() {
        Window w;
        QSignalSpy opened(w.bar, &InfoBar::Open);
        w.parent.show();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(w.bar->geometry(), QRect(0, 482, 486, 18));
        QCOMPARE(w.bar->focusPolicy(), Qt::NoFocus);
        w.parent.resize(800, 600);
        QCOMPARE(w.bar->geometry(), QRect(0, 582, 786, 18));
        w.parent.hide();
        w.parent.show();
        QCOMPARE(opened.count(), 1);
    }

    void threePanelGeometry() {
        Window w("Vantorel,Version 1.0,A notice that is far too long for its panel to hold");
        QSignalSpy painted(w.bar, &InfoBar::Paint);
        const QImage img = w.Paint();
        QVERIFY(painted.count() >= 1);
        QCOMPARE(w.bar->width(), 486);
        QCOMPARE(w.bar->LastPanelStep(), 162);
        QCOMPARE(w.bar->LastMaxTextWidth(), 158);
        QCOMPARE(w.bar->Separators(), QList<int>({162, 324}));

        const QFont font = w.bar->PanelFont();
        QCOMPARE(font.pixelSize(), 13);
        const QFontMetrics fm(font, w.bar);
        const QFontMetricsF fmf(font, w.bar);
        const int yPos = static_cast<int>((18 - fm.height()) / 2.0 + (fm.height() + fm.ascent()) / 2.0 - 2);
        QCOMPARE(w.bar->LastYPos(), yPos);

        const auto places = w.bar->TextPlacements(fmf);
        QCOMPARE(places.size(), 3);
        const QStringList texts = w.bar->PanelText;
        QCOMPARE(places[0].x, 2);
        QCOMPARE(places[1].x, static_cast<int>(164 + 158 / 2.0 - fmf.horizontalAdvance(texts[1]) / 2.0));
        QCOMPARE(places[2].x, static_cast<int>(326 + 158 - fmf.horizontalAdvance(texts[2])));
        for (const auto& p : places) {
            QCOMPARE(p.baseline, yPos);
            QCOMPARE(p.width, 158);
        }
        // The long right-aligned text starts left of its panel and is shortened.
        QVERIFY(places[2].x < 326);
        QVERIFY(places[2].shown.endsWith(QChar(0x2026)));
        QVERIFY(fmf.horizontalAdvance(places[2].shown) <= 158);
        QCOMPARE(places[0].shown, QString("Vantorel"));

        // Separators and border in the outline colour, background elsewhere.
        const QColor outline(230, 230, 230);
        QCOMPARE(img.pixelColor(162, 1), outline);
        QCOMPARE(img.pixelColor(324, 16), outline);
        QCOMPARE(img.pixelColor(0, 9), outline);
        QCOMPARE(img.pixelColor(485, 9), outline);
        QCOMPARE(img.pixelColor(100, 0), outline);
        QCOMPARE(img.pixelColor(100, 17), outline);
        QCOMPARE(img.pixelColor(161, 1), QColor(Qt::white));
        QCOMPARE(img.pixelColor(163, 1), QColor(Qt::white));
    }

    void paintTakesAlignmentsFromOrientation() {
        Window w;
        w.bar->SetPanelText(1, "moved", 1);
        QCOMPARE(w.bar->Alignments()[0], QString("R"));
        w.Paint();
        QCOMPARE(w.bar->Alignments(), QStringList({"L", "C", "R"}));
    }

    void onePanelUsesTheWholeWidth() {
        QWidget parent;
        parent.resize(300, 100);
        auto* bar = new InfoBar(&parent);
        bar->SetText("Only");
        const QImage img = (parent.show(), bar->grab().toImage());
        QCOMPARE(bar->LastPanelStep(), 0);
        QCOMPARE(bar->LastMaxTextWidth(), 286 - 4);
        QVERIFY(bar->Separators().isEmpty());
        const auto places = bar->TextPlacements(QFontMetricsF(bar->PanelFont(), bar));
        QCOMPARE(places.size(), 1);
        QCOMPARE(places[0].x, 2);
        QCOMPARE(places[0].shown, QString("Only"));
    }

    void zeroPanelsDrawOnlyBackgroundAndBorder() {
        Window w;
        w.bar->SetNumberPanels(0);
        const QImage img = w.Paint();
        QVERIFY(w.bar->TextPlacements(QFontMetricsF(w.bar->PanelFont(), w.bar)).isEmpty());
        for (int y = 1; y < img.height() - 1; ++y)
            for (int x = 1; x < img.width() - 1; ++x)
                if (img.pixelColor(x, y) != QColor(Qt::white)) QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
    }

    void unknownCodeDrawsNothing() {
        Window w;
        w.bar->SetOrientation("l,x,r");
        w.Paint();
        const auto places = w.bar->TextPlacements(QFontMetricsF(w.bar->PanelFont(), w.bar));
        QCOMPARE(places.size(), 2);
        QCOMPARE(places[0].panel, 0);
        QCOMPARE(places[1].panel, 2);
    }
};

QTEST_MAIN(InfoBarTest)
#include "InfoBarTest.moc"
