#include "CodeArea.h"

#include <QFocusEvent>
#include <QFontInfo>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

void* AsPointer(long value) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(value)); }

}  // namespace

CodeArea::CodeArea(QWidget* parent) : QsciScintilla(parent) {
    // The document QScintilla starts with keeps a style byte next to every
    // text byte; one without them halves the memory of a large text (all
    // text here has one font and one colour). The widget's own document
    // handle is never shared or handed out, so nothing refers to the
    // replaced document afterwards.
    const long doc = SendScintilla(SCI_CREATEDOCUMENT, 0UL, static_cast<long>(SC_DOCUMENTOPTION_STYLES_NONE));
    SendScintilla(SCI_SETDOCPOINTER, 0UL, AsPointer(doc));
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, AsPointer(doc));
    SetUpDocument();

    // A plain text area: no margins beside the text, no caret line.
    for (int margin = 0; margin < 5; ++margin) setMarginWidth(margin, 0);
    SendScintilla(SCI_SETMARGINLEFT, 0UL, 4L);
    SendScintilla(SCI_SETMARGINRIGHT, 0UL, 4L);
    setAttribute(Qt::WA_MacShowFocusRect, true);
    // The selection shows only while the area has the focus.
    SendScintilla(SCI_HIDESELECTION, 1UL);
    SetWrapping(true);
}

void CodeArea::SetUpDocument() {
    setUtf8(true);
    setEolMode(EolUnix);
}

void CodeArea::SetCodeFont(const QFont& font) {
    QsciScintilla::setFont(font);
    // QScintilla asks for the face by name only; where the face is missing
    // the nearest one of the same kind (monospaced for a typewriter hint)
    // is taken, as for any other control.
    const QByteArray face = QFontInfo(font).family().toUtf8();
    for (unsigned long style : {0UL, static_cast<unsigned long>(STYLE_DEFAULT)})
        SendScintilla(SCI_STYLESETFONT, style, face.constData());
}

void CodeArea::BeginText(std::size_t expectedBytes) {
    // Nothing is reported per piece: QScintilla would copy every inserted
    // piece into a QString for accessibility and count the characters in
    // front of it, which grows with the text already there.
    SendScintilla(SCI_SETMODEVENTMASK, 0UL);
    SendScintilla(SCI_SETUNDOCOLLECTION, 0UL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_CLEARALL);  // gives the old text's memory back
    SetWrapping(false);
    // A little more than the text: reading the text in one piece (Bytes)
    // needs room for a closing NUL, and without it the whole buffer would be
    // copied into a larger one at that point.
    if (expectedBytes > 0) SendScintilla(SCI_ALLOCATE, static_cast<unsigned long>(expectedBytes) + 64);
    mLines = {};
}

void CodeArea::AppendText(std::string_view bytes) {
    mLines.Add(bytes);
    if (!bytes.empty()) SendScintilla(SCI_APPENDTEXT, static_cast<std::uintptr_t>(bytes.size()), bytes.data());
}

void CodeArea::AppendText(std::string_view bytes, const vantorel::LongestLine& measured) {
    mLines = measured;
    if (!bytes.empty()) SendScintilla(SCI_APPENDTEXT, static_cast<std::uintptr_t>(bytes.size()), bytes.data());
}

void CodeArea::EndText() {
    SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETSAVEPOINT);
    SendScintilla(SCI_SETMODEVENTMASK, static_cast<unsigned long>(SC_MODEVENTMASKALL));
    SendScintilla(SCI_GOTOPOS, 0UL);

    const bool wrap = Wraps(LineCount(), mLines.Bytes());
    SetWrapping(wrap);
    if (!wrap) {
        // The scroll range starts at the widest line's width (the longest
        // line in bytes, measured in the area's font) and grows if a wider
        // one comes on screen.
        const std::string_view text = Bytes();
        const std::string longest(text.substr(std::min(mLines.Start(), text.size()), mLines.Length()));
        const long width = SendScintilla(SCI_TEXTWIDTH, 0UL, longest.c_str());
        SendScintilla(SCI_SETSCROLLWIDTH, static_cast<unsigned long>(std::max(1L, width)));
        SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1UL);
    }
    emit textChanged();
}

void CodeArea::SetText(std::string_view bytes) {
    BeginText(bytes.size());
    AppendText(bytes);
    EndText();
}

std::string_view CodeArea::Bytes() const {
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    if (length == 0) return {};
    // Closes the buffer's gap, so the text lies in one piece.
    const auto* text = static_cast<const char*>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    return {text, length};
}

std::size_t CodeArea::LineCount() const { return static_cast<std::size_t>(SendScintilla(SCI_GETLINECOUNT)); }

bool CodeArea::Wraps(std::size_t lines, std::size_t bytes) { return lines <= WrapLineLimit && bytes <= WrapByteLimit; }

void CodeArea::SetWrapping(bool wrap) {
    setWrapMode(wrap ? WrapWord : WrapNone);
    SendScintilla(SCI_SETHSCROLLBAR, wrap ? 0UL : 1UL);
    setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (wrap) SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 0UL);
}

void CodeArea::focusInEvent(QFocusEvent* e) {
    SendScintilla(SCI_HIDESELECTION, 0UL);
    QsciScintilla::focusInEvent(e);
}

void CodeArea::focusOutEvent(QFocusEvent* e) {
    QsciScintilla::focusOutEvent(e);
    SendScintilla(SCI_HIDESELECTION, 1UL);
}
