#pragma once

#include "HTTPSSocket.h"
#include "UpdateInitiater.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QUrl;
class TendNotesViewer;

namespace Tend {
class UpdateChecker;
class UpdateInformation;
class UpdateInitiater;
class ZipShell;
}  // namespace Tend

// The window that offers newer versions and carries out the chosen
// installation: download, checks, unpacking, and the hand-over to the
// installer at quit. There is one shared instance (Shared()); it deletes
// itself when it closes.
//
// The event handlers are public so that the download and the archive
// command can be scripted.
class TendUpdateWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Stage : qint64 {
    ChoosingUpdate = 0,
    Installing = 1,
    InstallReady = 2,
    Failed = 3,
    Cancelled = 4,
  };

  // The open window, or a new (visible) one when none is open.
  static TendUpdateWindow* Shared();
  // The open window or null.
  static TendUpdateWindow* Open();

  ~TendUpdateWindow() override;

  // Shows the offers, highest version first. The list is reordered in place.
  virtual void ChooseUpdate(std::shared_ptr<Tend::UpdateChecker> checker,
                            QList<std::shared_ptr<Tend::UpdateInformation>>& updates);
  // Abandons whatever is under way and closes the window, or quits the
  // application when a required update was declined.
  virtual void Cancel();

  QString AppName();
  void SetAppName(const QString& name) { mAppName = name; }

  Stage CurrentStage() const { return mCurrentStage; }
  std::shared_ptr<Tend::UpdateInformation> SelectedUpdate;
  std::shared_ptr<Tend::UpdateInitiater> Initiater() const { return mInitiater; }
  QString DownloadFile() const { return mDownloadFile; }
  QStringList DeleteOnCancel() const { return mDeleteOnCancel; }
  QStringList DeleteOnClose() const { return mDeleteOnClose; }
  QImage BackgroundImage() const { return mBackgroundImage; }

  // Event handlers.
  void btnOK_Action();
  void btnCancel_Action();
  void btnSkipVersion_Action();
  void pumUpdates_Change();
  void hsSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes);
  void hsSocket_DownloadComplete(const QString& url, int httpStatus, const Tend::HTTPHeaders& headers,
                                 const QString& file);
  void hsSocket_Error(int code);
  void shZipper_DecompressCompleted(const QString& zipFile, const QString& containingFolder);
  void shZipper_Error();
  void tmrTimeout_Action();
  // True refuses the navigation.
  bool hvNotes_CancelLoad(const QUrl& url);
  bool hvNewWindow_CancelLoad(const QUrl& url);

  // Controls, in creation (and tab) order.
  TendNotesViewer* hvNotes;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnSkipVersion;
  QLabel* lblMain;
  QLabel* lblSecondary;
  QLabel* Label1;
  QLabel* lblInstallMessage;
  QProgressBar* pbProgress;
  Tend::HTTPSSocket* hsSocket;
  Tend::ZipShell* shZipper;
  TendNotesViewer* hvNewWindow;
  QLabel* lblVersions;
  QComboBox* pumUpdates;
  QTimer* tmrTimeout;

  // Longest a download may be when its record gives no size.
  static constexpr qint64 kDefaultDownloadLimit = qint64(1) << 30;
  // A download slower than this on average over kSlowWindowMs fails.
  static constexpr qint64 kMinimumBytesPerSecond = 1024;
  static constexpr qint64 kSlowWindowMs = 30000;
  static constexpr int kTimeoutMs = 5000;

  // Hooks for tests: how an address is opened in the browser, how a message
  // box and the payment question are shown, and the clock of the
  // slow-download check (milliseconds).
  using UrlOpener = std::function<void(const QUrl&)>;
  using MessageShower = std::function<void(QWidget* parent, const QString& text)>;
  using Question = std::function<bool(QWidget* parent, const QString& text, const QString& proceedCaption)>;
  using Clock = std::function<qint64()>;
  using Quitter = std::function<void()>;
  static void SetUrlOpener(UrlOpener opener);
  static void SetQuitter(Quitter quitter);
  static void SetMessageShower(MessageShower shower);
  static void SetPaymentQuestion(Question question);
  void SetClock(Clock clock) { mClock = std::move(clock); }
  // Where the prepared installation goes (tests); by default the running
  // application's own folder.
  void SetInstallTarget(const Tend::UpdateInitiater::Target& target) { mInitiaterTarget = target; }

  // Starts following which window is in front; the order decides how the
  // other windows are brought forward at "Quit && Install".
  static void TrackWindowOrder();
  // The visible windows, front-most first (as far as followed).
  static QWidgetList WindowsFrontToBack();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape answers the cancel button, Return and Enter the default button,
  // as in a dialog.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TendUpdateWindow();

  void Layout();
  void DisplayVersionInfo(const std::shared_ptr<Tend::UpdateInformation>& info);
  void StartInstallation();
  void QuitAndInstall();
  void ShowError(const QString& message);
  // The end of Cancel: closes, or quits when a required update was declined.
  void CloseOrQuit();
  // True when the check offered a required update and declining it quits.
  bool RequiredUpdateOffered() const;
  // Escape, Return and Enter; true when the key was used.
  bool HandleKey(QKeyEvent* event);
  // Ends one synchronous step; true when a Cancel during it has now closed
  // the window, so the caller must stop.
  bool EndWait();
  void SetBackgroundImage(const QImage& image);
  std::shared_ptr<Tend::UpdateInformation> UpdateAt(int row) const;
  // Stops the download with `message` (socket and timer first).
  void FailDownload(const QString& message);
  // Largest number of bytes the selected download may have.
  qint64 DownloadLimit() const;
  // The message for a download larger than `limit` bytes.
  static QString TooLargeMessage(qint64 limit);
  bool TooSlow(qint64 bytesReceived);
  // Checks the finished download against its record; "" when it passes,
  // else the message to show.
  QString VerifyDownload(const QString& file) const;

  std::shared_ptr<Tend::UpdateChecker> mChecker;
  Stage mCurrentStage = Stage::ChoosingUpdate;
  QStringList mDeleteOnCancel;
  QStringList mDeleteOnClose;
  QString mDownloadFile;
  std::shared_ptr<Tend::UpdateInitiater> mInitiater;
  bool mHandedOver = false;
  // The last Cancel declined an update that could be installed.
  bool mDeclined = false;
  std::optional<Tend::UpdateInitiater::Target> mInitiaterTarget;
  bool mLoading = false;
  // Synchronous network steps under way; Cancel closes only after them.
  int mWaiting = 0;
  bool mCloseWhenDone = false;
  QString mAppName;
  QImage mBackgroundImage;

  Clock mClock;
  // (clock, bytes received) of the running download, oldest first.
  QList<QPair<qint64, qint64>> mRateSamples;
  qint64 mDownloadStartedAt = 0;
};
