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

  // Longest notes shown as a page; longer ones are shown as plain text,
  // shortened to this many characters, with a note that says so.
  static constexpr qsizetype kMaxNotesCharacters = 256 * 1024;

  // Shows `notes` (HTML) as a page. Links that ask for a new window (a target other
  // than the page itself) are remembered with their address.
  void SetNotes(const QString& notes);
  // The plain text shown for notes above kMaxNotesCharacters.
  static QString ShortenedPlainText(const QString& notes);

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
