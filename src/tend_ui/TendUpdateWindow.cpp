#include "TendUpdateWindow.h"

#include "FileUtils.h"
#include "TendLocale.h"
#include "TendNotesViewer.h"
#include "UnpackedApplication.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdateInitiater.h"
#include "Version.h"
#include "ZipShell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <numeric>

Q_LOGGING_CATEGORY(lcTendWindow, "vantorel.tend.window")

namespace {

constexpr int kWidth = 660;
constexpr int kHeight = 419;

TendUpdateWindow::UrlOpener& UrlOpenerHook() {
  static TendUpdateWindow::UrlOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

TendUpdateWindow::MessageShower& MessageHook() {
  static TendUpdateWindow::MessageShower shower = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QString(), text);
  };
  return shower;
}

TendUpdateWindow::Question& PaymentHook() {
  static TendUpdateWindow::Question question = [](QWidget* parent, const QString& text, const QString& proceedCaption) {
    QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::NoButton, parent);
    box.setWindowModality(Qt::WindowModal);
    QPushButton* proceed = box.addButton(proceedCaption, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(proceed);
    box.exec();
    return box.clickedButton() == proceed;
  };
  return question;
}

TendUpdateWindow::Quitter& QuitHook() {
  // Closing the windows first lets each keep what it keeps at the end (the
  // main window its geometry, this one its clean-up).
  static TendUpdateWindow::Quitter quitter = [] {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  };
  return quitter;
}

// Windows in the order they last became active, most recent first.
QList<QPointer<QWidget>>& ActivationOrder() {
  static QList<QPointer<QWidget>> order;
  return order;
}

void Activated(QWidget* window) {
  if (!window) return;
  auto& order = ActivationOrder();
  order.removeIf([window](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
  order.prepend(window);
}

// "Gill Sans" where it is installed, else the nearest sans-serif face.
QFont NoticeFont(int pointSize, bool bold) {
  QFont font(QStringLiteral("Gill Sans"), pointSize, bold ? QFont::Bold : QFont::Normal);
  font.setFamilies({QStringLiteral("Gill Sans"), QStringLiteral("Gill Sans MT"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont SmallSystemFont(bool bold) {
  QFont font = QApplication::font();
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
  font.setBold(bold);
  return font;
}

QLabel* MakeLabel(QWidget* parent, const QRect& rect, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(rect);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// A faded copy of `image`: drawn at half opacity where white counts as
// transparent, keeping the image's own transparency.
QImage FadedCopy(const QImage& image) {
  QImage source = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      if ((line[x] & 0x00FFFFFF) == 0x00FFFFFF) line[x] = qRgba(255, 255, 255, 0);
    }
  }
  QImage faded(source.size(), QImage::Format_ARGB32_Premultiplied);
  faded.fill(Qt::transparent);
  QPainter painter(&faded);
  painter.setOpacity(0.5);
  painter.drawImage(0, 0, source);
  return faded;
}

}  // namespace

TendUpdateWindow* TendUpdateWindow::Open() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<TendUpdateWindow*>(widget)) {
      if (!window->testAttribute(Qt::WA_WState_Hidden) || window->isVisible()) return window;
    }
  }
  return nullptr;
}

TendUpdateWindow* TendUpdateWindow::Shared() {
  TrackWindowOrder();
  if (TendUpdateWindow* open = Open()) return open;
  auto* window = new TendUpdateWindow;
  window->show();
  return window;
}

void TendUpdateWindow::SetUrlOpener(UrlOpener opener) { UrlOpenerHook() = std::move(opener); }
void TendUpdateWindow::SetMessageShower(MessageShower shower) { MessageHook() = std::move(shower); }
void TendUpdateWindow::SetPaymentQuestion(Question question) { PaymentHook() = std::move(question); }
void TendUpdateWindow::SetQuitter(Quitter quitter) { QuitHook() = std::move(quitter); }

namespace {

// Notes every window that becomes active.
class ActivationWatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow()) Activated(widget);
    }
    return false;
  }
};

}  // namespace

void TendUpdateWindow::TrackWindowOrder() {
  static QPointer<QObject> watcher;
  if (watcher || !qApp) return;
  watcher = new ActivationWatcher(qApp);
  qApp->installEventFilter(watcher);
  Activated(QApplication::activeWindow());
}

QWidgetList TendUpdateWindow::WindowsFrontToBack() {
  QWidgetList windows;
  for (const QPointer<QWidget>& window : std::as_const(ActivationOrder())) {
    if (window && window->isVisible() && window->isWindow()) windows.append(window);
  }
  // Windows never activated come behind, in the toolkit's order.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->isWindow() && !windows.contains(widget)) windows.append(widget);
  }
  return windows;
}

TendUpdateWindow::TendUpdateWindow() : QWidget(nullptr, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  mClock = [] {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
  };
  Layout();

  // A window without close, minimise, maximise or full-screen buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setMinimumSize(64, 64);
  setMaximumSize(32000, 32000);
  setFixedSize(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  }
}

TendUpdateWindow::~TendUpdateWindow() {
  // Only "Quit && Install" installs: an update that was ready but not handed
  // to the application (the application quit some other way) is dropped.
  if (mInitiater && !mHandedOver) mInitiater->Cancel();
  // Nothing may call back into a half-destroyed window.
  hsSocket->disconnect(this);
  hsSocket->Disconnect();
  shZipper->disconnect(this);
  if (shZipper->IsRunning()) shZipper->Close();
}

void TendUpdateWindow::Layout() {
  setWindowTitle(TendLocale::kWindowTitle());

  hvNotes = new TendNotesViewer(this);
  hvNotes->setGeometry(149, 107, 491, 213);

  btnOK = new QPushButton(TendLocale::kInstallButton(), this);
  btnOK->setGeometry(517, 369, 123, 20);
  btnOK->setDefault(true);
  btnOK->setAutoDefault(true);

  btnCancel = new QPushButton(TendLocale::kRemindMeLaterButton(), this);
  btnCancel->setGeometry(517, 337, 123, 20);
  btnCancel->setAutoDefault(false);

  btnSkipVersion = new QPushButton(TendLocale::kSkipVersionButton(), this);
  btnSkipVersion->setGeometry(407, 337, 98, 20);
  btnSkipVersion->setAutoDefault(false);

  lblMain = MakeLabel(this, {149, 14, 491, 20}, QStringLiteral("Untitled"));
  lblMain->setFont(NoticeFont(14, true));
  SetTextColour(lblMain, Qt::black);

  lblSecondary = MakeLabel(this, {149, 39, 491, 42}, QStringLiteral("Untitled"));
  lblSecondary->setFont(NoticeFont(12, false));
  lblSecondary->setWordWrap(true);
  lblSecondary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetTextColour(lblSecondary, QColor(0x80, 0x00, 0x40));

  Label1 = MakeLabel(this, {149, 85, 123, 20}, TendLocale::kReleaseNotesLabel());
  Label1->setFont(SmallSystemFont(true));
  SetTextColour(Label1, QColor(0, 0, 255));

  // Taller than one line, down to the window's edge, and aligned at the top
  // with the button beside it: an error that says why (a path, a status, a
  // required update that goes on running) takes two or three lines.
  lblInstallMessage = MakeLabel(this, {149, 369, 334, 46}, TendLocale::kDownloadingMessage());
  lblInstallMessage->setWordWrap(true);
  lblInstallMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblInstallMessage->hide();

  pbProgress = new QProgressBar(this);
  pbProgress->setGeometry(20, 369, 117, 20);
  pbProgress->setRange(0, 0);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  pbProgress->hide();

  hsSocket = new Tend::HTTPSSocket(this);
  shZipper = new Tend::ZipShell(this);
  shZipper->SetExecuteMode(Tend::ZipShell::Mode::Asynchronous);

  hvNewWindow = new TendNotesViewer(this);
  hvNewWindow->setGeometry(-121, -31, 85, 73);
  hvNewWindow->hide();

  lblVersions = MakeLabel(this, {20, 166, 117, 20}, TendLocale::kVersionsLabel());
  lblVersions->setFont(SmallSystemFont(true));
  SetTextColour(lblVersions, QColor(0, 0, 255));

  pumUpdates = new QComboBox(this);
  pumUpdates->setGeometry(20, 189, 117, 20);
  hvNotes->installEventFilter(this);
  pumUpdates->installEventFilter(this);

  tmrTimeout = new QTimer(this);
  tmrTimeout->setSingleShot(true);
  tmrTimeout->setInterval(kTimeoutMs);

  // The size is fixed, so the anchors of the controls never come into play.
  connect(btnOK, &QPushButton::clicked, this, &TendUpdateWindow::btnOK_Action);
  connect(btnCancel, &QPushButton::clicked, this, &TendUpdateWindow::btnCancel_Action);
  connect(btnSkipVersion, &QPushButton::clicked, this, &TendUpdateWindow::btnSkipVersion_Action);
  connect(pumUpdates, &QComboBox::currentIndexChanged, this, &TendUpdateWindow::pumUpdates_Change);
  connect(hsSocket, &Tend::HTTPSSocket::ReceivingProgressed, this, &TendUpdateWindow::hsSocket_ReceiveProgress);
  connect(hsSocket, &Tend::HTTPSSocket::FileReceived, this, &TendUpdateWindow::hsSocket_DownloadComplete);
  connect(hsSocket, &Tend::HTTPSSocket::Error, this, [this](int code, const QString&) { hsSocket_Error(code); });
  connect(shZipper, &Tend::ZipShell::DecompressCompleted, this, &TendUpdateWindow::shZipper_DecompressCompleted);
  connect(shZipper, &Tend::ZipShell::Error, this, &TendUpdateWindow::shZipper_Error);
  connect(tmrTimeout, &QTimer::timeout, this, &TendUpdateWindow::tmrTimeout_Action);
  connect(hvNotes, &TendNotesViewer::NavigationRequested, this, [this](const QUrl& url, bool newWindow) {
    if (newWindow) {
      hvNewWindow_CancelLoad(url);
    } else {
      hvNotes_CancelLoad(url);
    }
  });
  connect(hvNewWindow, &TendNotesViewer::NavigationRequested, this,
          [this](const QUrl& url, bool) { hvNewWindow_CancelLoad(url); });
}

QString TendUpdateWindow::AppName() {
  if (mAppName.isEmpty()) mAppName = TendLocale::kThisApplication();
  return mAppName;
}

void TendUpdateWindow::SetBackgroundImage(const QImage& image) {
  mBackgroundImage = image;
  update();
}

std::shared_ptr<Tend::UpdateInformation> TendUpdateWindow::UpdateAt(int row) const {
  if (row < 0 || row >= pumUpdates->count()) return nullptr;
  return pumUpdates->itemData(row).value<std::shared_ptr<Tend::UpdateInformation>>();
}

void TendUpdateWindow::ChooseUpdate(std::shared_ptr<Tend::UpdateChecker> checker,
                                    QList<std::shared_ptr<Tend::UpdateInformation>>& updates) {
  mChecker = std::move(checker);
  mCurrentStage = Stage::ChoosingUpdate;

  // Highest version first: sort ascending, then reverse.
  QList<double> versions;
  versions.reserve(updates.size());
  for (const auto& update : updates) {
    double version = -1;
    try {
      version = update->VersionAsDouble();
    } catch (const std::exception&) {
      // A malformed version never passes the checker; it would sort last.
    }
    versions.append(version);
  }
  QList<qsizetype> order(updates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return versions[a] < versions[b]; });
  std::reverse(order.begin(), order.end());
  QList<std::shared_ptr<Tend::UpdateInformation>> sorted;
  sorted.reserve(updates.size());
  for (qsizetype index : order) sorted.append(updates[index]);
  updates = sorted;

  {
    const QSignalBlocker block(pumUpdates);
    pumUpdates->clear();
    for (const auto& update : updates) pumUpdates->addItem(update->Version, QVariant::fromValue(update));
  }
  if (pumUpdates->count() > 0) {
    const QSignalBlocker block(pumUpdates);
    pumUpdates->setCurrentIndex(0);
  }
  pumUpdates_Change();

  if (updates.size() == 1) {
    lblVersions->hide();
    pumUpdates->hide();
  } else {
    lblVersions->show();
    pumUpdates->show();
  }
  btnOK->setFocus();
}

void TendUpdateWindow::pumUpdates_Change() {
  if (pumUpdates->currentIndex() < 0) {
    if (pumUpdates->count() > 0) pumUpdates->setCurrentIndex(0);
    return;
  }
  if (const auto info = UpdateAt(pumUpdates->currentIndex())) DisplayVersionInfo(info);
}

void TendUpdateWindow::DisplayVersionInfo(const std::shared_ptr<Tend::UpdateInformation>& info) {
  mLoading = true;
  SetAppName(info->AppName);

  QString secondary =
      pumUpdates->count() == 1 ? TendLocale::kSecondaryNoticeOne() : TendLocale::kSecondaryNoticeMultiple();
  secondary.replace(QStringLiteral("<<NewVersion>>"), info->Version);
  lblMain->setText(TendLocale::kMainNotice().replace(QStringLiteral("<<AppName>>"), AppName()));
  secondary.replace(QStringLiteral("<<ThisVersion>>"), Tend::AppVersionString());
  lblSecondary->setText(secondary);

  // The picture may be fetched now, with events running (see Cancel).
  ++mWaiting;
  QImage image = info->Image();
  if (EndWait()) return;
  bool transparency = info->UseTransparency;
  if (image.isNull() && mChecker) {
    image = mChecker->DefaultImage;
    transparency = mChecker->DefaultUseTransparency;
  }
  if (!image.isNull() && transparency) image = FadedCopy(image);
  SetBackgroundImage(image);

  QString notes = info->ReleaseNotes;
  if (notes.isEmpty()) notes = QStringLiteral("<b>") + TendLocale::kNoUpdateInfoMessage() + QStringLiteral("</b>");
  hvNotes->SetNotes(notes);
  // The page is in; what comes next is the user's navigation.
  mLoading = false;
}

void TendUpdateWindow::btnOK_Action() {
  switch (mCurrentStage) {
  case Stage::ChoosingUpdate: StartInstallation(); break;
  case Stage::InstallReady: QuitAndInstall(); break;
  default: break;
  }
}

void TendUpdateWindow::StartInstallation() {
  const auto update = UpdateAt(pumUpdates->currentIndex());
  if (!update) return;
  if (update->RequiresPayment &&
      !PaymentHook()(this, TendLocale::kPaymentRequiredMessage(), TendLocale::kProceedButton())) {
    return;
  }
  SelectedUpdate = update;

  btnOK->setEnabled(false);
  btnCancel->setText(TendLocale::kStopButton());
  btnSkipVersion->hide();
  pbProgress->show();
  lblInstallMessage->show();
  pumUpdates->setEnabled(false);
  mCurrentStage = Stage::Installing;

  if (mChecker && mChecker->DryRun()) {
    lblInstallMessage->setText(TendLocale::kDryRunMessage());
    return;
  }
  lblInstallMessage->setText(TendLocale::kDownloadingMessage());

  const auto binary = update->PlatformBinary();
  if (!binary) {
    ShowError(QString());
    return;
  }
  const QString folder = Tend::GetTemporaryFolder();
  if (folder.isEmpty()) {
    ShowError(QString());
    return;
  }
  mDeleteOnCancel.append(folder);
  // The archive keeps the name its address gives, but in a folder of its
  // own: no address can then name the file after the unpack folder beside
  // it (an address ending in "/unpacked" once made the two collide).
  const QString downloadFolder = QDir(folder).filePath(QStringLiteral("download"));
  if (!QDir().mkdir(downloadFolder)) {
    ShowError(QString());
    return;
  }
  mDownloadFile = QDir(downloadFolder).filePath(binary->FileName());
  mDeleteOnClose.append(mDownloadFile);

  mRateSamples.clear();
  mDownloadStartedAt = mClock();
  mRateSamples.append({mDownloadStartedAt, 0});

  // The redirects are followed synchronously, with events running: a "Stop"
  // meanwhile cancels, but the window closes only once this is done.
  ++mWaiting;
  const QString address = hsSocket->GetRedirectAddress(binary->URL, 5, 5);
  if (EndWait() || mCurrentStage != Stage::Installing) return;
  if (!Tend::IsWebAddress(address)) {
    // A redirect chain that left http(s), or went from https to http.
    ShowError(QString());
    return;
  }
  // The socket makes the file new (never through a link) and stops at the
  // limit; an announced length above it fails before anything is written.
  hsSocket->MaxDownloadBytes = DownloadLimit();
  hsSocket->Get(address, mDownloadFile);
  if (mCurrentStage == Stage::Installing) tmrTimeout->start(kTimeoutMs);
}

QString TendUpdateWindow::TooLargeMessage(qint64 limit) {
  // Whichever check notices it (the announced length, the bytes received or
  // the finished file), a download past its limit says so, with the limit:
  // "corrupted" or a bare error number sent users looking in the wrong place.
  return TendLocale::kDownloadTooLargeMessage().replace(QStringLiteral("<<Limit>>"), QString::number(limit));
}

qint64 TendUpdateWindow::DownloadLimit() const {
  if (SelectedUpdate) {
    if (const auto binary = SelectedUpdate->PlatformBinary(); binary && binary->Size >= 0) return binary->Size;
  }
  return kDefaultDownloadLimit;
}

void TendUpdateWindow::QuitAndInstall() {
  if (!mInitiater) return;
  Tend::StartUpdate(mInitiater);
  mHandedOver = true;

  // Front-most first. Every other window is shown in front of this one,
  // keeping their order, before the application quits.
  const QWidgetList windows = WindowsFrontToBack();
  if (!windows.isEmpty() && windows.last() != this) {
    for (qsizetype p = windows.size() - 1; p >= 0; --p) {
      if (windows[p] == this) continue;
      windows[p]->show();
      windows[p]->raise();
      Activated(windows[p]);
    }
  }
  QuitHook()();
}

void TendUpdateWindow::hsSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes) {
  if (mCurrentStage == Stage::Cancelled) return;
  if (mCurrentStage == Stage::Installing) {
    const qint64 limit = DownloadLimit();
    if (bytesReceived > limit || totalBytes > limit) {
      qCWarning(lcTendWindow) << "Download larger than" << limit << "bytes stopped";
      FailDownload(TooLargeMessage(limit));
      return;
    }
    if (TooSlow(bytesReceived)) {
      FailDownload(TendLocale::kTimedOutMessage());
      return;
    }
  }

  if (totalBytes > 1000) {
    const qint64 d = totalBytes / 1000;
    totalBytes /= d;
    bytesReceived /= d;
  }
  if (totalBytes > 0) {
    pbProgress->setRange(0, int(totalBytes));
    pbProgress->setValue(int(std::min(bytesReceived, totalBytes)));
  } else {
    pbProgress->setRange(0, 0);  // length not announced
  }
  tmrTimeout->start(kTimeoutMs);
}

bool TendUpdateWindow::TooSlow(qint64 bytesReceived) {
  const qint64 now = mClock();
  mRateSamples.append({now, bytesReceived});
  // Keep one sample at or before the start of the window.
  while (mRateSamples.size() > 2 && mRateSamples[1].first <= now - kSlowWindowMs) mRateSamples.removeFirst();
  if (now - mDownloadStartedAt < kSlowWindowMs) return false;
  const auto& [then, bytesThen] = mRateSamples.first();
  const qint64 span = std::max<qint64>(now - then, 1);
  return (bytesReceived - bytesThen) * 1000 < kMinimumBytesPerSecond * span;
}

void TendUpdateWindow::FailDownload(const QString& message) {
  if (hsSocket->IsConnected()) hsSocket->Disconnect();
  tmrTimeout->stop();
  ShowError(message);
}

QString TendUpdateWindow::VerifyDownload(const QString& file) const {
  const auto binary = SelectedUpdate ? SelectedUpdate->PlatformBinary() : nullptr;
  if (!binary) return TendLocale::kGenericErrorMessage();
  if (QFileInfo(file).size() > DownloadLimit()) return TooLargeMessage(DownloadLimit());
  switch (binary->CheckFile(file)) {
  case Tend::BinaryInformation::FileCheck::Matches: return QString();
  case Tend::BinaryInformation::FileCheck::WrongHash:
    qCDebug(lcTendWindow).noquote() << Tend::HashOfFile(file) + QLatin1Char(' ') + QDir::toNativeSeparators(file);
    qCDebug(lcTendWindow).noquote() << binary->Hash;
    return TendLocale::kBadDownloadMessage();
  case Tend::BinaryInformation::FileCheck::WrongSHA256:
    qCDebug(lcTendWindow).noquote() << "SHA-256" << Tend::SHA256OfFile(file) << "expected" << binary->SHA256;
    return TendLocale::kBadDownloadMessage();
  case Tend::BinaryInformation::FileCheck::WrongSize:
    qCDebug(lcTendWindow) << "Size" << QFileInfo(file).size() << "expected" << binary->Size;
    return TendLocale::kBadDownloadMessage();
  case Tend::BinaryInformation::FileCheck::Unreadable:
    qCDebug(lcTendWindow).noquote() << "Cannot read" << QDir::toNativeSeparators(file);
    break;
  }
  return TendLocale::kBadDownloadMessage();
}

void TendUpdateWindow::hsSocket_DownloadComplete(const QString&, int httpStatus, const Tend::HTTPHeaders&,
                                                 const QString& file) {
  if (mCurrentStage == Stage::Cancelled) return;
  pbProgress->setRange(0, 0);
  pbProgress->setValue(0);
  tmrTimeout->stop();
  if (mCurrentStage != Stage::Installing) return;

  if (httpStatus != 200) {
    // The status is the one thing that says why (refused, gone, ...).
    ShowError(TendLocale::kDownloadRefusedMessage().replace(QStringLiteral("<<Status>>"), QString::number(httpStatus)));
    return;
  }
  const QString problem = VerifyDownload(file);
  if (!problem.isEmpty()) {
    ShowError(problem);
    return;
  }

  lblInstallMessage->setText(TendLocale::kProcessingFileMessage());
  const QString destination = QDir(mDeleteOnCancel.value(0)).filePath(QStringLiteral("unpacked"));
  mDeleteOnCancel.append(destination);
  shZipper->Decompress(file, destination);
}

void TendUpdateWindow::shZipper_DecompressCompleted(const QString& zipFile, const QString& containingFolder) {
  Tend::DeleteRecursive(zipFile);
  if (mCurrentStage == Stage::Cancelled) return;

  const QStringList items =
      QDir(containingFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  if (items.isEmpty() || !SelectedUpdate) {
    ShowError(QString());
    return;
  }
  const auto binary = SelectedUpdate->PlatformBinary();
  // The one application folder, whose executable is in place; anything else
  // (nothing but "." and "_" items, several candidates, a link, no
  // executable) is not installed. A record without an executable name
  // takes the one the application folder declares.
  QString why;
  QString executable;
  const QString app =
      binary ? Tend::FindUnpackedApplication(containingFolder, binary->ExecutableName, &why, &executable) : QString();
  if (app.isEmpty()) {
    qCWarning(lcTendWindow).noquote() << "No application in the update:" << why;
    ShowError(QString());
    return;
  }

  // An earlier preparation never installs: releasing it would start its
  // script.
  if (mInitiater) mInitiater->Cancel();
  mInitiater = std::make_shared<Tend::UpdateInitiater>();
  mInitiater->ReplacementAppFolder = app;
  mInitiater->ReplacementExecutableName = executable;
  if (mChecker && !mChecker->PreferencesFile().isEmpty()) {
    mInitiater->LogFile =
        QDir(QFileInfo(mChecker->PreferencesFile()).absolutePath()).filePath(QStringLiteral("Tend_Update.log"));
  }
  if (mInitiaterTarget) mInitiater->SetTarget(*mInitiaterTarget);
  // Staged and checked now, while this window can still say what is wrong:
  // at quit a failure could no longer be shown.
  const QString problem = mInitiater->Prepare();
  if (!problem.isEmpty()) {
    qCWarning(lcTendWindow).noquote() << "The update cannot be installed:" << problem;
    mInitiater->Cancel();
    mInitiater = nullptr;
    ShowError(TendLocale::kCannotInstallMessage().replace(QStringLiteral("<<Reason>>"), problem));
    return;
  }
  // The staged copy is all the script needs; the temporary folder held a
  // second full copy of the new version.
  for (const QString& item : std::as_const(mDeleteOnCancel)) Tend::DeleteRecursive(item);
  mDeleteOnCancel.clear();

  btnOK->setEnabled(true);
  btnOK->setText(TendLocale::kQuitButton());
  btnCancel->show();
  btnCancel->setText(TendLocale::kCancelButton());
  pbProgress->hide();
  lblInstallMessage->show();
  lblInstallMessage->setText(TendLocale::kReadyMessage());
  mCurrentStage = Stage::InstallReady;
  btnOK->setFocus();
}

void TendUpdateWindow::shZipper_Error() {
  if (mCurrentStage != Stage::Cancelled) ShowError(QString());
}

void TendUpdateWindow::hsSocket_Error(int code) {
  if (hsSocket->IsConnected()) hsSocket->Disconnect();
  tmrTimeout->stop();
  if (code == Tend::HTTPSSocket::kErrorTooLarge) {
    ShowError(TooLargeMessage(DownloadLimit()));
    return;
  }
  ShowError(TendLocale::kGenericErrorMessage() + QStringLiteral("  (") + QString::number(code) + QStringLiteral(")"));
}

void TendUpdateWindow::tmrTimeout_Action() {
  if (hsSocket->IsConnected()) hsSocket->Disconnect();
  ShowError(TendLocale::kTimedOutMessage());
}

bool TendUpdateWindow::RequiredUpdateOffered() const {
  return mChecker && mChecker->QuitOnCancelIfRequired && !mChecker->DryRun() &&
         mChecker->Result() == Tend::UpdateChecker::ResultType::RequiredUpdateAvailable;
}

void TendUpdateWindow::ShowError(const QString& message) {
  QString text = message.trimmed().isEmpty() ? TendLocale::kGenericErrorMessage() : message;
  // A required update that failed does not end the application (only a
  // declined one does): the user is told that it goes on running, and why.
  if (RequiredUpdateOffered()) {
    text += u' ' + TendLocale::kRequiredUpdateFailedMessage().replace(QStringLiteral("<<AppName>>"), AppName());
  }
  lblInstallMessage->show();
  lblInstallMessage->setText(text);
  lblInstallMessage->setToolTip(text);
  pbProgress->hide();
  btnOK->setEnabled(false);
  btnCancel->setText(TendLocale::kTryLaterButton());
  btnSkipVersion->hide();
  mCurrentStage = Stage::Failed;
}

void TendUpdateWindow::btnSkipVersion_Action() {
  const auto update = UpdateAt(pumUpdates->currentIndex());
  if (!update) return;
  if (!update->MinimumRequiredVersion.isEmpty()) {
    bool below = false;
    try {
      below = Tend::VersionToDouble(Tend::AppVersionString()) < Tend::VersionToDouble(update->MinimumRequiredVersion);
    } catch (const std::exception&) {
      below = true;  // a minimum that cannot be read is not skipped either
    }
    if (below) {
      MessageHook()(this, TendLocale::kCannotSkipVersionsMessage().replace(QStringLiteral("<<Version>>"),
                                                                           update->MinimumRequiredVersion));
      return;
    }
  }
  if (mChecker) mChecker->IgnoreVersion(update->Version);
  if (pumUpdates->count() == 1) {
    SelectedUpdate = nullptr;
    Tend::CancelUpdate();
    close();
    return;
  }
  {
    const QSignalBlocker block(pumUpdates);
    pumUpdates->removeItem(pumUpdates->currentIndex());
    pumUpdates->setCurrentIndex(0);
  }
  pumUpdates_Change();
}

void TendUpdateWindow::btnCancel_Action() { Cancel(); }

void TendUpdateWindow::Cancel() {
  // Declining is pressing "Remind Me Later" or "Cancel" while the update can
  // be installed. "Stop" during a download and "Try Later" after a failure
  // are not: quitting then would keep the user out of the application for
  // as long as the download fails, at every start.
  mDeclined = mCurrentStage == Stage::ChoosingUpdate || mCurrentStage == Stage::InstallReady;
  mCurrentStage = Stage::Cancelled;
  SelectedUpdate = nullptr;
  if (mInitiater) {
    mInitiater->Cancel();
    mInitiater = nullptr;
  }
  Tend::CancelUpdate();
  if (hsSocket->IsConnected()) hsSocket->Disconnect();
  if (shZipper->IsRunning()) shZipper->Close();
  tmrTimeout->stop();

  if (mWaiting > 0) {
    mCloseWhenDone = true;
    return;
  }
  CloseOrQuit();
}

bool TendUpdateWindow::EndWait() {
  --mWaiting;
  if (mWaiting > 0 || !mCloseWhenDone) return false;
  mCloseWhenDone = false;
  CloseOrQuit();
  return true;
}

void TendUpdateWindow::CloseOrQuit() {
  const bool quit = mDeclined && RequiredUpdateOffered();
  close();
  if (quit) QuitHook()();
}

bool TendUpdateWindow::hvNotes_CancelLoad(const QUrl&) {
  const bool cancel = !mLoading;
  mLoading = false;
  return cancel;
}

bool TendUpdateWindow::hvNewWindow_CancelLoad(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
    UrlOpenerHook()(url);
  }
  return true;
}

void TendUpdateWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!mBackgroundImage.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, 148, 148), mBackgroundImage);
  }
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::NoBrush);
  const QRect notes = hvNotes->geometry();
  // The rectangle covers left - 1 .. left + width inclusive.
  painter.drawRect(notes.left() - 1, notes.top() - 1, notes.width() + 1, notes.height() + 1);
}

bool TendUpdateWindow::HandleKey(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel) && btnCancel->isVisible() && btnCancel->isEnabled()) {
    btnCancel->click();
    return true;
  }
  // Return and Enter press the default button from anywhere in the window,
  // as in a dialog: a plain window does not do it for its default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (btnOK->isVisible() && btnOK->isEnabled()) btnOK->click();
    return true;
  }
  return false;
}

void TendUpdateWindow::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(event)) QWidget::keyPressEvent(event);
}

bool TendUpdateWindow::eventFilter(QObject* watched, QEvent* event) {
  // The notes viewer and the version list would take the key for
  // themselves (following a link, opening the list).
  if (event->type() == QEvent::KeyPress && (watched == hvNotes || watched == pumUpdates)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return HandleKey(key);
  }
  return QWidget::eventFilter(watched, event);
}

void TendUpdateWindow::closeEvent(QCloseEvent* event) {
  if (mCurrentStage == Stage::Cancelled) {
    for (const QString& item : std::as_const(mDeleteOnCancel)) Tend::DeleteRecursive(item);
  }
  for (const QString& item : std::as_const(mDeleteOnClose)) Tend::DeleteRecursive(item);
  event->accept();
}
