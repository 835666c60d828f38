#include "TendNotesViewer.h"

#include "TendLocale.h"

#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>

namespace {

const char kNewWindowPrefix[] = "#tend-new-window-";

// A document that never loads a resource, whatever its scheme (http, file,
// data, qrc or a relative address): a style sheet stays empty, and every
// picture is the same small placeholder. A picture must not stay empty: the
// toolkit then opens its address as a file name by itself (a relative name
// in the working folder, a FIFO that blocks the application).
class SealedDocument : public QTextDocument {
 public:
  explicit SealedDocument(QObject* parent) : QTextDocument(parent), mPlaceholder(16, 16) {
    mPlaceholder.fill(QColor(0xe0, 0xe0, 0xe0));
    QPainter painter(&mPlaceholder);
    painter.setPen(QColor(0xa0, 0xa0, 0xa0));
    painter.drawRect(0, 0, 15, 15);
  }

 protected:
  QVariant loadResource(int type, const QUrl&) override {
    if (type == QTextDocument::ImageResource) return mPlaceholder;
    return QVariant();
  }

 private:
  QPixmap mPlaceholder;
};

QString DecodeEntities(QString text) {
  text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return text;
}

// Value of attribute `name` in the attribute text of a tag, unquoted; the
// position and length of the whole attribute in `start`/`length`.
QString Attribute(const QString& attributes, const QString& name, qsizetype* start = nullptr,
                  qsizetype* length = nullptr) {
  const QRegularExpression pattern(
      QStringLiteral(R"re((?:^|\s)(%1\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))))re").arg(name),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(attributes);
  if (!match.hasMatch()) return QString();
  if (start) *start = match.capturedStart(1);
  if (length) *length = match.capturedLength(1);
  for (int group = 2; group <= 4; ++group) {
    if (match.capturedStart(group) >= 0) return match.captured(group);
  }
  return QString();
}

bool OpensNewWindow(const QString& attributes) {
  qsizetype start = -1;
  const QString target = Attribute(attributes, QStringLiteral("target"), &start).trimmed().toLower();
  if (start < 0) return false;
  return target != QLatin1String("_self") && target != QLatin1String("_top") && target != QLatin1String("_parent") &&
         !target.isEmpty();
}

// The toolkit's line breaking takes time that grows with the square of an
// unbroken run (a run of 256 Ki characters kept the window busy for ten
// seconds, plain text or not): every run of more than kLongestRun
// characters without a blank gets an invisible break opportunity (a
// zero-width space) after every kLongestRun characters. In HTML only the
// text between tags counts, and no entity is split.
constexpr qsizetype kLongestRun = 64;

QString BreakLongRuns(const QString& text, bool html) {
  const QChar zeroWidthSpace(0x200B);
  QString out;
  bool copying = false;
  qsizetype run = 0;
  bool inTag = false;
  qsizetype entity = -1;  // characters of an entity after its '&', or -1
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    bool breakBefore = false;
    if (html && inTag) {
      if (c == u'>') inTag = false;
    } else if (html && c == u'<') {
      inTag = true;
    } else if (c.isSpace() || c == zeroWidthSpace) {
      run = 0;
      entity = -1;
    } else {
      const bool insideEntity = entity >= 0;
      if (++run > kLongestRun && !insideEntity) {
        breakBefore = true;
        run = 1;
      }
      if (insideEntity) {
        if (c == u';' || ++entity > 10) entity = -1;
      } else if (html && c == u'&') {
        entity = 0;
      }
    }
    if (breakBefore && !copying) {
      out = text.left(i);
      out.reserve(text.size() + text.size() / kLongestRun + 1);
      copying = true;
    }
    if (breakBefore) out += zeroWidthSpace;
    if (copying) out += c;
  }
  return copying ? out : text;
}

}  // namespace

TendNotesViewer::TendNotesViewer(QWidget* parent) : QTextBrowser(parent) {
  setDocument(new SealedDocument(this));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& anchor) {
    const Link link = LinkOf(anchor);
    emit NavigationRequested(link.url, link.newWindow);
  });
}

bool TendNotesViewer::FitsAPage(const QString& notes) {
  if (notes.size() > kMaxNotesCharacters) return false;
  qsizetype elements = 0;
  int depth = 0;
  int tables = 0;
  qsizetype cells = 0;
  for (qsizetype at = notes.indexOf(u'<'); at >= 0; at = notes.indexOf(u'<', at + 1)) {
    const bool closing = at + 1 < notes.size() && notes.at(at + 1) == u'/';
    qsizetype end = at + (closing ? 2 : 1);
    while (end < notes.size() && notes.at(end).isLetterOrNumber()) ++end;
    const QString name = notes.mid(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1)).toLower();
    if (name.isEmpty()) continue;
    static const QStringList containers = {QStringLiteral("ul"),         QStringLiteral("ol"),
                                           QStringLiteral("dl"),         QStringLiteral("div"),
                                           QStringLiteral("blockquote"), QStringLiteral("table")};
    const bool container = containers.contains(name);
    if (closing) {
      if (container && depth > 0) --depth;
      if (name == u"table" && tables > 0) --tables;
      continue;
    }
    if (++elements > kMaxNotesElements) return false;
    if (container && ++depth > kMaxNotesNesting) return false;
    if (name == u"table" && ++tables > kMaxNotesTableNesting) return false;
    if ((name == u"td" || name == u"th") && ++cells > kMaxNotesTableCells) return false;
  }
  return true;
}

QString TendNotesViewer::NotesAsPlainText(const QString& notes) {
  // Tags dropped and the common entities decoded in one linear pass each;
  // the toolkit's own conversion would lay out the whole page first.
  static const QRegularExpression lineBreak(
      QStringLiteral(R"(<br\b[^>]*>|</(?:p|div|li|h[1-6]|tr|ul|ol|table|pre)\s*>)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
  QString text = DecodeEntities(QString(notes).replace(lineBreak, QStringLiteral("\n")).remove(tag)).trimmed();
  if (text.size() <= kMaxNotesCharacters) return text;
  text.truncate(kMaxNotesCharacters);
  return text + QStringLiteral("\n\n") + TendLocale::kNotesShortenedMessage();
}

void TendNotesViewer::SetNotes(const QString& notes) {
  // The toolkit drops the target of a link, so a link that asks for a new
  // window gets an address that stands for it; LinkOf gives the real one.
  mNewWindowLinks.clear();
  // The toolkit takes far more than linear time for some pages: an unbroken
  // run of 512 KiB took 22 seconds, 26,000 list items more than a minute,
  // tables nested eight deep seconds for a thousand paragraphs, a thousand
  // table cells of words a second, all on the window's thread at every
  // start. Notes too long or too elaborate for that
  // are shown as plain text (shortened, with a note that says so, when they
  // are also too long).
  if (!FitsAPage(notes)) {
    setPlainText(BreakLongRuns(NotesAsPlainText(notes), false));
    return;
  }
  static const QRegularExpression linkTag(QStringLiteral(R"(<link\b[^>]*>)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QString html = QString(notes).remove(linkTag);
  static const QRegularExpression anchorTag(QStringLiteral(R"(<a(\s[^>]*)>)"),
                                            QRegularExpression::CaseInsensitiveOption);
  QString page;
  page.reserve(html.size());
  qsizetype copied = 0;
  QRegularExpressionMatchIterator it = anchorTag.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    QString attributes = match.captured(1);
    if (!OpensNewWindow(attributes)) continue;
    qsizetype start = -1;
    qsizetype length = 0;
    const QString href = Attribute(attributes, QStringLiteral("href"), &start, &length);
    if (start < 0) continue;
    const QString stand = QLatin1String(kNewWindowPrefix) + QString::number(mNewWindowLinks.size());
    mNewWindowLinks.append(QUrl(DecodeEntities(href).trimmed()));
    attributes.replace(start, length, QStringLiteral("href=\"%1\"").arg(stand));
    page += QStringView(html).mid(copied, match.capturedStart(1) - copied);
    page += attributes;
    copied = match.capturedEnd(1);
  }
  page += QStringView(html).mid(copied);

  setHtml(BreakLongRuns(page, true));
}

TendNotesViewer::Link TendNotesViewer::LinkOf(const QUrl& anchor) const {
  const QString text = anchor.toString();
  if (text.startsWith(QLatin1String(kNewWindowPrefix))) {
    bool ok = false;
    const int index = text.mid(int(qstrlen(kNewWindowPrefix))).toInt(&ok);
    if (ok && index >= 0 && index < mNewWindowLinks.size()) return {mNewWindowLinks.at(index), true};
  }
  return {anchor, false};
}
