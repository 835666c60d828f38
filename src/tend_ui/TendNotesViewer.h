#pragma once

#include <QList>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

// Shows release notes, which come from the network: HTML without scripts,
// and nothing is ever loaded for it, neither from the network nor from the
// disk (pictures, style sheets and links stay unresolved). A click on a link
// is reported through NavigationRequested and goes nowhere by itself.
class TendNotesViewer : public QTextBrowser {
  Q_OBJECT

 public:
  explicit TendNotesViewer(QWidget* parent = nullptr);

  // What notes may hold to be shown as a page: characters, elements
  // (opening tags), nesting of lists, divisions, quotes and tables, nesting
  // of tables alone, and table cells. Other notes are shown as plain text,
  // and beyond kMaxNotesCharacters shortened, with a note that says so.
  // (bench/tend/notes_bench times the heaviest pages these allow.)
  static constexpr qsizetype kMaxNotesCharacters = 256 * 1024;
  static constexpr qsizetype kMaxNotesElements = 2000;
  static constexpr int kMaxNotesNesting = 8;
  static constexpr int kMaxNotesTableNesting = 2;
  static constexpr qsizetype kMaxNotesTableCells = 500;

  // Shows `notes` (HTML) as a page. Links that ask for a new window (a target other
  // than the page itself) are remembered with their address.
  void SetNotes(const QString& notes);
  // True when `notes` stay within the limits above.
  static bool FitsAPage(const QString& notes);
  // The plain text shown for notes that do not fit a page.
  static QString NotesAsPlainText(const QString& notes);

  // The address of the link shown at `anchor` as the page has it, and
  // whether the link asks for a new window.
  struct Link {
    QUrl url;
    bool newWindow = false;
  };
  Link LinkOf(const QUrl& anchor) const;

 signals:
  void NavigationRequested(const QUrl& url, bool newWindow);

 private:
  QList<QUrl> mNewWindowLinks;
};
