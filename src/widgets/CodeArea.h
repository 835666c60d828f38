#pragma once

#include "LongestLine.h"

#include <Qsci/qsciscintilla.h>

#include <cstddef>
#include <string_view>

// An editable text area for generated source code of any size, on top of
// QScintilla: the text is kept as UTF-8 bytes in a gap buffer with a line
// index, and only the lines on screen are laid out, so a text of a hundred
// megabytes shows as quickly as one of a few lines.
//
// Short texts wrap at the area's width. Wrapping lays out every line (and
// does so again at each resize), which is what makes a large text slow, so
// above WrapLineLimit lines or WrapByteLimit bytes the area does not wrap and
// shows a horizontal scroll bar when a line is wider than the area.
//
// A text is taken in with BeginText, AppendText (any number of pieces) and
// EndText, or SetText in one go. Taking a text in is not an edit: it replaces
// the previous text and its memory, and leaves nothing to undo.
class CodeArea : public QsciScintilla {
    Q_OBJECT
public:
    // Wrapping costs about 0.4 to 1.5 microseconds per byte (measured with
    // bench/vantorel-windowbench --wrap on the 2-core build machine, in
    // 12-point Courier New 463 points wide): generated code of about 26
    // bytes a line took 10 to 40 microseconds a line depending on the
    // machine's load, lines of 210 bytes about 200. So 5,000 lines or
    // 128 KiB, whichever comes first, wrap in roughly 50 to 150
    // milliseconds; 20,000 lines already take 0.4 to 1 second.
    static constexpr std::size_t WrapLineLimit = 5000;
    static constexpr std::size_t WrapByteLimit = 128 * 1024;

    explicit CodeArea(QWidget* parent = nullptr);

    // Shows the text in `font`, or where its face is missing in the nearest
    // one of the same kind (monospaced for a typewriter style hint).
    void SetCodeFont(const QFont& font);

    // Drops the current text and prepares for one of about `expectedBytes`
    // (room for it is made at once; a wrong guess only costs time).
    void BeginText(std::size_t expectedBytes = 0);
    // Adds bytes to the text being taken in, exactly as given.
    void AppendText(std::string_view bytes);
    // The same for bytes whose lines the caller has measured already (on
    // another thread, say): `measured` covers the whole text taken in so
    // far, these bytes included.
    void AppendText(std::string_view bytes, const vantorel::LongestLine& measured);
    // Finishes taking in: the caret goes to the start, wrapping and the
    // scroll range are set for the new text, and textChanged is emitted.
    void EndText();
    void SetText(std::string_view bytes);

    // The text exactly as it stands: UTF-8 (or whatever bytes were given),
    // line ends as given. Valid until the next change of the text.
    std::string_view Bytes() const;
    std::size_t LineCount() const;
    // True when the current text is wrapped at the area's width.
    bool IsWrapping() const { return wrapMode() != WrapNone; }

    // Whether a text of this size wraps.
    static bool Wraps(std::size_t lines, std::size_t bytes);

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // Document settings, which a new document does not inherit.
    void SetUpDocument();
    void SetWrapping(bool wrap);

    // The longest line taken in so far, in bytes, and where it starts.
    vantorel::LongestLine mLines;
};
