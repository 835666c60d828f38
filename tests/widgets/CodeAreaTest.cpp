#include "CodeArea.h"

#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <string>

namespace {

// `lines` lines joined by line feeds (no line end after the last), the
// line at `wideAt` (if any) `wideLength` characters long.
std::string Lines(std::size_t lines, std::size_t wideAt = std::string::npos, std::size_t wideLength = 300) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        if (i) text += '\n';
        text += i == wideAt ? std::string(wideLength, 'w') : "a(" + std::to_string(i) + ")";
    }
    return text;
}

// Whether any pixel of the area shows `colour`.
bool Shows(QWidget& w, const QColor& colour) {
    const QImage image = w.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace

class CodeAreaTest : public QObject {
    Q_OBJECT
private slots:
    void wrapsOnlySmallTexts() {
        const std::size_t bytes = CodeArea::WrapByteLimit, lines = CodeArea::WrapLineLimit;
        const struct {
            const char* name;
            std::string text;
            bool wraps;
            bool sideways;       // horizontal scroll bar shown
            unsigned long wide;  // the wide line
        } cases[] = {
            {"empty", "", true, false, 0},
            {"wide line at the line limit", Lines(lines, 10), true, false, 10},
            {"wide line above the line limit", Lines(lines + 1, 10), false, true, 10},
            {"narrow lines above the line limit", Lines(lines + 1), false, false, 0},
            {"wide last line above the line limit", Lines(lines + 1, lines), false, true, 0},
            {"one line at the byte limit", std::string(bytes, 'w'), true, false, 0},
            {"one line above the byte limit", std::string(bytes + 1, 'w'), false, true, 0},
        };
        CodeArea area;
        area.resize(463, 397);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        for (const auto& c : cases) {
            area.SetText(c.text);
            QCoreApplication::processEvents();
            QVERIFY2(area.IsWrapping() == c.wraps, c.name);
            QVERIFY2(area.horizontalScrollBar()->isVisible() == c.sideways, c.name);
            // A wrapped wide line takes several screen lines.
            if (c.wraps && !c.text.empty())
                QVERIFY2(area.SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, c.wide) > 1, c.name);
        }
    }

    void keepsBytesExactly() {
        // Characters of one to four bytes, bytes that are no UTF-8 at all, a
        // NUL, a carriage return: handed over in pieces of every small size,
        // so pieces end inside characters and lines.
        const std::string text =
            "a\xC3\xA9"
            "b\xE2\x82\xAC"
            "c\xF0\x9F\x98\x80\n\xFF\xFE"
            "d" +
            std::string(1, '\0') + "e\r\nf \xC2\xA0 g\n\n";
        CodeArea area;
        for (std::size_t piece = 1; piece <= 8; ++piece) {
            area.BeginText(piece == 1 ? 0 : text.size());
            for (std::size_t pos = 0; pos < text.size(); pos += piece)
                area.AppendText(std::string_view(text).substr(pos, piece));
            area.EndText();
            QVERIFY2(std::string(area.Bytes()) == text, qPrintable(QString::number(piece)));
            QCOMPARE(area.LineCount(), std::size_t(5));
        }
    }

    void takingTextInIsNoEdit() {
        CodeArea area;
        area.show();
        area.SetText("first\n");
        QVERIFY(!area.isUndoAvailable());
        QVERIFY(!area.isModified());
        area.insertAt("typed ", 0, 0);
        area.selectAll(true);
        QVERIFY(area.isUndoAvailable());
        QVERIFY(area.hasSelectedText());
        int changes = 0;
        connect(&area, &QsciScintilla::textChanged, [&changes] { ++changes; });

        area.SetText("second\n");
        QCOMPARE(std::string(area.Bytes()), std::string("second\n"));
        QCOMPARE(changes, 1);
        QVERIFY(!area.isUndoAvailable());
        QVERIFY(!area.isModified());
        QVERIFY(!area.hasSelectedText());
        QCOMPARE(area.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 0L);

        // Edits after it are recorded as usual.
        area.insertAt("x", 0, 0);
        QVERIFY(area.isUndoAvailable());
        area.undo();
        QCOMPARE(std::string(area.Bytes()), std::string("second\n"));
    }

    void selectionShowsOnlyWithTheFocus() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit;
        auto* area = new CodeArea;
        layout->addWidget(other);
        layout->addWidget(area);
        const QColor selection(255, 0, 128);
        area->setSelectionBackgroundColor(selection);
        area->SetText("selected text\n");
        area->selectAll(true);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        other->setFocus();
        QVERIFY(!Shows(*area, selection));
        area->setFocus();
        QVERIFY(area->hasFocus());
        QVERIFY(Shows(*area, selection));
        other->setFocus();
        QVERIFY(!Shows(*area, selection));
        QVERIFY(area->hasSelectedText());
    }
};

QTEST_MAIN(CodeAreaTest)
#include "CodeAreaTest.moc"
