#include "ErrorQuestion.h"
#include "PacketSigner.h"
#include "TendCheck.h"
#include "TendException.h"
#include "TestCertificate.h"
#include "TestHttpServer.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdatePacket.h"
#include "UpdateWindowHandoff.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

namespace {

using Tend::UpdateChecker;
using Result = Tend::UpdateChecker::ResultType;

class ScriptedQuestion : public Tend::ErrorQuestion {
 public:
  struct Asked {
    QString message, explanation, action, cancel;
  };
  QList<bool> answers;  // Later when empty
  QList<Asked> asked;
  std::function<void()> onAsk;

  bool AskTryAgain(const QString& message, const QString& explanation, const QString& action,
                   const QString& cancel) override {
    asked.append({message, explanation, action, cancel});
    if (onAsk) onAsk();
    return answers.isEmpty() ? false : answers.takeFirst();
  }
};

class ScriptedWindow : public Tend::UpdateWindowHandoff {
 public:
  bool open = false;
  int calls = 0;
  QStringList offered;
  std::shared_ptr<UpdateChecker> held;
  bool holdChecker = false;

  bool UpdateWindowIsOpen() const override { return open; }
  void ChooseUpdate(std::shared_ptr<UpdateChecker> checker,
                    const QList<std::shared_ptr<Tend::UpdateInformation>>& updates) override {
    ++calls;
    offered.clear();
    for (const auto& update : updates) offered.append(update->Version);
    if (holdChecker) held = std::move(checker);
  }
};

const PacketSigner::KeyPair& Keys() {
  static const PacketSigner::KeyPair keys = PacketSigner::GenerateKeyPair();
  return keys;
}

// "TEND " + signature + `lineBreak` + body, for any body bytes.
QByteArray Packet(const QByteArray& body, const QByteArray& lineBreak = "\n") {
  QString error;
  const QByteArray signature = PacketSigner::Signature(Keys().privateKeyPem, body, error);
  EXPECT_FALSE(signature.isEmpty()) << error.toStdString();
  return "TEND " + signature.toHex() + lineBreak + body;
}

// A Linux download, so that the entry applies to this platform.
const char kBin[] =
    R"("LinuxBinary": {"URL": "http://127.0.0.1/v.zip", "Hash": "0123456789abcdef0123456789ABCDEF", "ExecutableName": "Vantorel"})";

// `entries` with BIN replaced by that download; an entry written as
// {"Version": ...} is given this application's name first.
QByteArray Body(const QString& entries) {
  return QString(entries)
      .replace("BIN", kBin)
      .replace(R"({"Version")", R"({"AppName": "Vantorel", "Version")")
      .toUtf8();
}

class UpdateCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = install.filePath("Vantorel.app");
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents/Linux"));
    packet = Packet(Body(R"([{"Version": "1.3", BIN}])"));
  }

  std::shared_ptr<UpdateChecker> MakeChecker() {
    auto checker = UpdateChecker::Create(prefs.path());
    checker->ServerPublicRSAKey = Keys().publicKeyHex;
    checker->UpdateURL = server.Url("/packet");
    checker->ApplicationName = "Vantorel";
    checker->SetApplicationFolder(bundle);
    checker->SetRunningVersion("1.2");
    checker->SetUpdateWindow(window);
    checker->SetErrorQuestion(question);
    return checker;
  }

  QByteArray PrefsText() const {
    QFile file(prefs.filePath("Tend_Preferences"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  void WritePrefs(const QByteArray& text) {
    QFile file(prefs.filePath("Tend_Preferences"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }

  QTemporaryDir prefs;
  QTemporaryDir install;
  QString bundle;
  int status = 200;
  QByteArray packet;
  TestHttpServer server{[this](const TestHttpServer::Request& request) {
    TestHttpServer::Response response;
    if (request.path == "/packet") {
      response.status = status;
      response.body = packet;
    } else if (request.path == "/moved") {
      response.status = 301;
      response.headers = {{"Location", "/packet"}};
    } else {
      response.status = 404;
    }
    return response;
  }};
  std::shared_ptr<ScriptedQuestion> question = std::make_shared<ScriptedQuestion>();
  std::shared_ptr<ScriptedWindow> window = std::make_shared<ScriptedWindow>();
};

TEST_F(UpdateCheckerTest, SignedPacketIsOffered) {
  auto checker = MakeChecker();
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
  EXPECT_FALSE(checker->DryRun());
  EXPECT_EQ(window->calls, 1);
  EXPECT_EQ(window->offered, QStringList{"1.3"});
  EXPECT_TRUE(question->asked.isEmpty());
  EXPECT_EQ(server.requests.size(), 1);
  EXPECT_FALSE(checker->PacketNotFound());
}

TEST_F(UpdateCheckerTest, AnyLineBreakAfterFirstLineLeavesSignedBytesAlone) {
  const QByteArray body = Body("[\n{\"Version\": \"1.4\",\r\n BIN}\n]");
  for (const QByteArray lineBreak : {"\n", "\r\n", "\r"}) {
    packet = Packet(body, lineBreak);
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable) << lineBreak.toHex().toStdString();
  }
  EXPECT_TRUE(question->asked.isEmpty());
}

TEST_F(UpdateCheckerTest, NotFoundEndsSilently) {
  status = 404;
  packet = "no packet here";
  auto checker = MakeChecker();
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::NoUpdateAvailable);
  EXPECT_TRUE(checker->PacketNotFound());
  EXPECT_TRUE(question->asked.isEmpty());
  EXPECT_EQ(window->calls, 0);
}

struct BadPacket {
  const char* name;
  std::function<QByteArray()> packet;
  int status;
  QString explanation;
};

void PrintTo(const BadPacket& packet, std::ostream* out) { *out << packet.name; }

class BadPacketTest : public UpdateCheckerTest, public ::testing::WithParamInterface<BadPacket> {};

TEST_P(BadPacketTest, LaterEndsWithCheckFailed) {
  packet = GetParam().packet();
  status = GetParam().status;
  auto checker = MakeChecker();
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::CheckFailed);
  ASSERT_EQ(question->asked.size(), 1);
  EXPECT_EQ(question->asked[0].message, "An error has occurred. Would you like to try again now or later?");
  EXPECT_EQ(question->asked[0].explanation, GetParam().explanation);
  EXPECT_EQ(question->asked[0].action, "Try Again");
  EXPECT_EQ(question->asked[0].cancel, "Later");
  EXPECT_EQ(server.requests.size(), 1);
  EXPECT_EQ(window->calls, 0);
}

TEST_P(BadPacketTest, TryAgainFetchesAnew) {
  const QByteArray good = packet;
  packet = GetParam().packet();
  status = GetParam().status;
  question->answers = {true, true};
  int asks = 0;
  question->onAsk = [&] {
    // The third attempt finds the packet repaired.
    if (++asks == 2) {
      packet = good;
      status = 200;
    }
  };
  auto checker = MakeChecker();
  checker->Execute();
  EXPECT_EQ(question->asked.size(), 2);
  EXPECT_EQ(server.requests.size(), 3);
  EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
  EXPECT_EQ(window->offered, QStringList{"1.3"});
}

TEST_P(BadPacketTest, WithoutErrorDialogFailsAtOnce) {
  packet = GetParam().packet();
  status = GetParam().status;
  auto checker = MakeChecker();
  checker->AllowedInteraction = 0xFFFF & ~UpdateChecker::kAllowErrorDialog;
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::CheckFailed);
  EXPECT_TRUE(question->asked.isEmpty());
}

const QString kNoData = "No update data was available.";
const QString kMarker = "The update packet signature marker was incorrect.";
const QString kSignature = "The RSA signature of the update packet cannot be verified.";
const QString kBadData = "The update data cannot be read.";

INSTANTIATE_TEST_SUITE_P(
    Packets, BadPacketTest,
    ::testing::Values(
        BadPacket{"EmptyBody", [] { return QByteArray(); }, 200, kNoData},
        BadPacket{"ServerErrorWithBody", [] { return QByteArray("Internal error"); }, 500, kMarker},
        BadPacket{"WrongMarker", [] { return Packet("[]").replace(0, 4, "SIGN"); }, 200, kMarker},
        BadPacket{"LowerCaseMarker", [] { return Packet("[]").replace(0, 4, "tend"); }, 200, kMarker},
        BadPacket{"NoLineBreak", [] { return Packet("[]").left(40); }, 200, kSignature},
        BadPacket{"OneBodyByteChanged",
                  [] {
                    QByteArray p = Packet(Body(R"([{"Version": "1.3", BIN}])"));
                    p[p.indexOf("1.3") + 2] = '4';
                    return p;
                  },
                  200, kSignature},
        BadPacket{"BodyLineEndingChanged",
                  [] { return Packet(Body("[\n{\"Version\": \"1.3\", BIN}\n]")).replace("}\n]", "}\r\n]"); }, 200,
                  kSignature},
        BadPacket{"SignatureOfOtherBytes",
                  [] {
                    const QByteArray other = Packet("[ ]");
                    return other.left(other.indexOf('\n') + 1) + "[]";
                  },
                  200, kSignature},
        // The signature line holds hexadecimal digits and nothing else.
        BadPacket{"BlankInsideSignature",
                  [] {
                    QByteArray p = Packet("[]");
                    return p.insert(40, ' ');
                  },
                  200, kSignature},
        BadPacket{"LetterInsideSignature", [] { return Packet("[]").insert(5, 'x'); }, 200, kSignature},
        BadPacket{"OddNumberOfDigits", [] { return Packet("[]").remove(5, 1); }, 200, kSignature},
        BadPacket{"Expired",
                  [] {
                    return Packet(
                        Body(R"([{"Version": "1.3", BIN}, {"PacketInfo": {"Expires": "2020-01-01T00:00:00Z"}}])"));
                  },
                  200, kBadData},
        BadPacket{"MalformedExpiry",
                  [] { return Packet(Body(R"([{"Version": "1.3", BIN}, {"PacketInfo": {"Expires": "soon"}}])")); }, 200,
                  kBadData},
        BadPacket{"NegativeSequence",
                  [] { return Packet(Body(R"([{"Version": "1.3", BIN}, {"PacketInfo": {"Sequence": -1}}])")); }, 200,
                  kBadData},
        BadPacket{"TwoPacketInfos",
                  [] {
                    return Packet(
                        Body(R"([{"PacketInfo": {"Sequence": 1}}, {"Version": "1.3", BIN}, {"PacketInfo": {}}])"));
                  },
                  200, kBadData},
        BadPacket{"UnreadableJson", [] { return Packet("[{\"Version\": \"1.3\""); }, 200, kBadData},
        BadPacket{"NotAnArray", [] { return Packet(R"({"Version": "1.3"})"); }, 200, kBadData},
        BadPacket{"ElementNotAnObject", [] { return Packet(R"(["1.3"])"); }, 200, kBadData},
        BadPacket{"MacBinaryNotObject", [] { return Packet(R"([{"Version": "1.3", "MacBinary": "x"}])"); }, 200,
                  kBadData},
        BadPacket{"LinuxBinaryNotObject", [] { return Packet(R"([{"Version": "1.3", "LinuxBinary": [1]}])"); }, 200,
                  kBadData},
        BadPacket{"MalformedVersion", [] { return Packet(Body(R"([{"Version": "1.3b", BIN}])")); }, 200, kBadData},
        BadPacket{"MalformedMinimumVersion",
                  [] { return Packet(Body(R"([{"Version": "1.3", "MinimumRequiredVersion": "x", BIN}])")); }, 200,
                  kBadData}),
    [](const ::testing::TestParamInfo<BadPacket>& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckerTest, FreshnessElementRefusesReplayedPackets) {
  const auto packetWithSequence = [](int sequence) {
    return Packet(Body(QStringLiteral(R"([{"Version": "1.3", BIN},
      {"PacketInfo": {"Sequence": %1, "Expires": "2999-01-01T00:00:00Z"}}])")
                           .arg(sequence)));
  };
  packet = packetWithSequence(5);
  {
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
    EXPECT_EQ(window->offered, QStringList{"1.3"});  // the freshness element is no offer
    EXPECT_EQ(checker->HighestPacketSequence(), 5);
  }
  // The members that were there before keep their form; the sequence and
  // the expiry mark are new.
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":[],"PacketSequencePref":5,"PacketExpiresSeenPref":true})");

  // An older signed packet, replayed: refused.
  packet = packetWithSequence(4);
  {
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::CheckFailed);
    ASSERT_EQ(question->asked.size(), 1);
    EXPECT_EQ(question->asked[0].explanation, kBadData);
  }
  // The same packet again, and a newer one, pass; the newer one is kept.
  for (const int sequence : {5, 6}) {
    packet = packetWithSequence(sequence);
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable) << sequence;
  }
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":[],"PacketSequencePref":6,"PacketExpiresSeenPref":true})");

  // Once a sequence and an expiry have been seen, a signed packet without
  // either (or without the element) is an old one served again: refused.
  for (const char* info : {"", R"(, {"PacketInfo": {"Expires": "2999-01-01T00:00:00Z"}})",
                           R"(, {"PacketInfo": {"Sequence": 7}})", R"(, {"PacketInfo": {}})"}) {
    packet = Packet(Body(QStringLiteral(R"([{"Version": "1.3", BIN}%1])").arg(info)));
    question->asked.clear();
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::CheckFailed) << info;
    ASSERT_EQ(question->asked.size(), 1) << info;
    EXPECT_EQ(question->asked[0].explanation, kBadData);
    EXPECT_EQ(checker->HighestPacketSequence(), 6);
  }

  // A dry run reads the element but never raises the sequence.
  {
    auto checker = MakeChecker();
    checker->TestUpdate(Body(R"([{"Version": "1.3", BIN}, {"PacketInfo": {"Sequence": 99}}])"));
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
    EXPECT_EQ(checker->HighestPacketSequence(), 6);
  }
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":[],"PacketSequencePref":6,"PacketExpiresSeenPref":true})");
}

TEST_F(UpdateCheckerTest, PacketWithoutExpiryPassesUntilOneHadIt) {
  // Only a sequence seen so far: a packet with a sequence but no expiry is
  // as good as the ones before.
  WritePrefs(R"({"IgnoreVersionsPref":[],"PacketSequencePref":3})");
  packet = Packet(Body(R"([{"Version": "1.3", BIN}, {"PacketInfo": {"Sequence": 3}}])"));
  {
    auto checker = MakeChecker();
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
    EXPECT_FALSE(checker->PacketExpiresSeen());
  }
  WritePrefs(R"({"IgnoreVersionsPref":[],"PacketSequencePref":3,"PacketExpiresSeenPref":true})");
  auto checker = MakeChecker();
  EXPECT_TRUE(checker->PacketExpiresSeen());
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::CheckFailed);
}

TEST_F(UpdateCheckerTest, ShortSigningKeyIsRefused) {
  // A 1024-bit key signs a packet that would otherwise verify.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)),
                                                          &EVP_PKEY_free);
  ASSERT_TRUE(key);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  const QByteArray pem(data, qsizetype(length));
  BIO_free(bio);

  QString error;
  const QString publicHex = PacketSigner::PublicKeyHexOf(pem, error);
  ASSERT_FALSE(publicHex.isEmpty());
  EXPECT_EQ(Tend::UpdatePacket::RSAKeyBits(publicHex), 1024);
  EXPECT_EQ(Tend::UpdatePacket::RSAKeyBits(Keys().publicKeyHex), 2048);
  const QByteArray body = Body(R"([{"Version": "1.3", BIN}])");
  packet = "TEND " + PacketSigner::Signature(pem, body, error).toHex() + "\n" + body;

  auto checker = MakeChecker();
  checker->ServerPublicRSAKey = publicHex;
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::CheckFailed);
  ASSERT_EQ(question->asked.size(), 1);
  EXPECT_EQ(question->asked[0].explanation, kSignature);
}

TEST_F(UpdateCheckerTest, ServerThatNeverAnswersCountsAsNoData) {
  TestHttpServer silent([](const TestHttpServer::Request&) {
    TestHttpServer::Response response;
    response.neverAnswer = true;
    return response;
  });
  auto checker = MakeChecker();
  checker->UpdateURL = silent.Url("/packet");
  checker->Execute();  // ends after the 5-second time-out
  EXPECT_EQ(checker->Result(), Result::CheckFailed);
  ASSERT_EQ(question->asked.size(), 1);
  EXPECT_EQ(question->asked[0].explanation, kNoData);
}

struct FilterCase {
  const char* name;
  const char* entries;
  QStringList ignored;
  int allowedStage;
  bool honorIgnored;
  Result result;
  QStringList offered;
};

void PrintTo(const FilterCase& filter, std::ostream* out) { *out << filter.name; }

class FilterTest : public UpdateCheckerTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, RunningVersion12) {
  const FilterCase& c = GetParam();
  packet = Packet(Body(c.entries));
  auto checker = MakeChecker();
  for (const QString& version : c.ignored) checker->IgnoreVersion(version);
  checker->AllowedStage = c.allowedStage;
  checker->HonorIgnored = c.honorIgnored;
  checker->Execute();
  EXPECT_EQ(checker->Result(), c.result);
  EXPECT_EQ(window->offered, c.offered);
  EXPECT_EQ(window->calls, c.offered.isEmpty() ? 0 : 1);
  EXPECT_TRUE(question->asked.isEmpty());
  EXPECT_EQ(server.requests.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FilterTest,
    ::testing::Values(
        FilterCase{"EmptyArray", "[]", {}, 0, true, Result::NoUpdateAvailable, {}},
        FilterCase{
            "OtherPlatformsOnly",
            R"([{"Version": "1.3", "WindowsBinary": {"URL": "u", "Hash": "h"}, "MacBinary": {"URL": "u", "Hash": "h"}}])",
            {},
            0,
            true,
            Result::NoUpdateAvailable,
            {}},
        FilterCase{"RequiredEvenIfSkipped",
                   R"([{"Version": "1.3", "MinimumRequiredVersion": "1.2.5", BIN}])",
                   {"1.3"},
                   0,
                   true,
                   Result::RequiredUpdateAvailable,
                   {"1.3"}},
        FilterCase{"SkippedLeftOut",
                   R"([{"Version": "1.3", BIN}, {"Version": "1.4", BIN}])",
                   {"1.3"},
                   0,
                   true,
                   Result::UpdateAvailable,
                   {"1.4"}},
        FilterCase{"OnlySkipped", R"([{"Version": "1.3", BIN}])", {"1.3"}, 0, true, Result::IgnoredUpdatesOnly, {}},
        FilterCase{"SkippedButNotHonored",
                   R"([{"Version": "1.3", BIN}])",
                   {"1.3"},
                   0,
                   false,
                   Result::UpdateAvailable,
                   {"1.3"}},
        FilterCase{"FinalOnlyDropsBeta", R"([{"Version": "1.3b1", BIN}])", {}, 3, true, Result::NoUpdateAvailable, {}},
        FilterCase{
            "AllStagesOfferBeta", R"([{"Version": "1.3b1", BIN}])", {}, 0, true, Result::UpdateAvailable, {"1.3b1"}},
        FilterCase{
            "SameAndOlderNotOffered",
            R"([{"Version": "1.2", BIN}, {"Version": "1.2.0", BIN}, {"Version": "1.1", BIN}, {"Version": "1.2b9", BIN}])",
            {},
            0,
            true,
            Result::NoUpdateAvailable,
            {}},
        FilterCase{"MinimumNotAboveRunningIsNotRequired",
                   R"([{"Version": "1.3", "MinimumRequiredVersion": "1.2", BIN}])",
                   {},
                   0,
                   true,
                   Result::UpdateAvailable,
                   {"1.3"}},
        FilterCase{"PacketOrderKept",
                   R"([{"Version": "1.5", BIN}, {"Version": "1.3", BIN}, {"Version": "1.4", BIN}])",
                   {},
                   0,
                   true,
                   Result::UpdateAvailable,
                   {"1.5", "1.3", "1.4"}},
        FilterCase{"OneRequiredMakesAllRequired",
                   R"([{"Version": "1.3", BIN}, {"Version": "1.4", "MinimumRequiredVersion": "1.3", BIN}])",
                   {},
                   0,
                   true,
                   Result::RequiredUpdateAvailable,
                   {"1.3", "1.4"}},
        // Records unfit to download from are left out; the rest of the packet stands.
        FilterCase{
            "UnfitRecordsLeftOut",
            R"([{"Version": "1.3", "LinuxBinary": {"URL": "file:///etc/passwd", "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}},
                       {"Version": "1.4", "LinuxBinary": {"URL": "http://h/a.zip", "Hash": "", "ExecutableName": "Vantorel"}},
                       {"Version": "1.5", "LinuxBinary": {"URL": "http://h/a.zip", "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "../../../bin/sh"}},
                       {"Version": "1.6", "LinuxBinary": {"URL": "http://h/a.zip", "Hash": "not hex", "ExecutableName": "Vantorel"}},
                       {"Version": "1.7b111111111111111111111111111111111111111111111111111111111111111", BIN},
                       {"Version": "1.8", BIN}])",
            {},
            0,
            true,
            Result::UpdateAvailable,
            {"1.8"}},
        FilterCase{
            "OnlyUnfitRecords",
            R"([{"Version": "1.3", "MinimumRequiredVersion": "1.3", "LinuxBinary": {"URL": "http://h/a.zip", "Hash": "h", "ExecutableName": "Vantorel"}}])",
            {},
            0,
            true,
            Result::NoUpdateAvailable,
            {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NameAndNumbers, FilterTest,
    ::testing::Values(
        // Another product's entry would be installed over this application.
        FilterCase{
            "OtherApplicationsLeftOut",
            R"([{"AppName": "Kestrel Mail", "Version": "1.5", BIN}, {"AppName": " VANTOREL ", "Version": "1.4", BIN},
                       {"AppName": "", "Version": "1.6", BIN}, {"AppName": "Vantorel Pro", "Version": "1.7", BIN}])",
            {},
            0,
            true,
            Result::UpdateAvailable,
            {"1.4"}},
        // A number of 1000 or more would carry into the next part: 0.0.2000
        // would count as newer than 0.1, 1.2.1000 as 1.3.
        FilterCase{"VersionNumbersOf1000OrMoreLeftOut",
                   R"j([{"Version": "0.0.2000", BIN}, {"Version": "1.3", "MinimumRequiredVersion": "1.2.1000", BIN},
                       {"Version": "1.3b1000", BIN}, {"Version": "1.3.4 (1000)", BIN}, {"Version": "1.3.999", BIN}])j",
                   {},
                   0,
                   true,
                   Result::UpdateAvailable,
                   {"1.3.999"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateCheckerTest, WindowNotAllowedStillSetsResult) {
  auto checker = MakeChecker();
  checker->AllowedInteraction = UpdateChecker::kAllowErrorDialog;
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
  EXPECT_EQ(window->calls, 0);
}

TEST_F(UpdateCheckerTest, RefusesToRunWithoutFetching) {
  window->open = true;
  auto checker = MakeChecker();
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::UpdateWindowAlreadyOpen);
  checker->TestUpdate("[]");
  EXPECT_EQ(checker->Result(), Result::UpdateWindowAlreadyOpen);
  EXPECT_FALSE(checker->DryRun());
  window->open = false;

  checker->SetApplicationFolder("");
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::NoWritePermission);

  checker->SetApplicationFolder(install.filePath("missing.app"));
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::NoWritePermission);

  // Run from the build tree, the checker finds no application folder.
  auto fromBuildTree = UpdateChecker::Create(prefs.path());
  fromBuildTree->UpdateURL = server.Url("/packet");
  fromBuildTree->Execute();
  EXPECT_EQ(fromBuildTree->Result(), Result::NoWritePermission);

  EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(UpdateCheckerTest, MissingUpdateURLRaises) {
  auto checker = MakeChecker();
  checker->UpdateURL = "  ";
  try {
    checker->Execute();
    FAIL() << "no exception";
  } catch (const Tend::TendException& error) {
    EXPECT_EQ(error.Message(), "The update URL is missing.");
    EXPECT_EQ(error.Location(), "Tend.UpdateChecker.Execute");
  }
  EXPECT_EQ(checker->Result(), Result::NotYetChecked);
}

TEST_F(UpdateCheckerTest, FollowsRedirectWhenAllowed) {
  auto checker = MakeChecker();
  checker->UpdateURL = server.Url("/moved");
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::CheckFailed);  // the redirect itself is no packet

  checker->AllowRedirection = true;
  checker->Execute();
  EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
}

TEST_F(UpdateCheckerTest, RedirectFromTlsDownToPlainHttpIsNotFollowed) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer secure(
      [&](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.status = 302;
        response.headers = {{"Location", server.Url("/packet").toUtf8()}};
        return response;
      },
      cert.certificate, cert.key);
  // The checker's own sockets trust the test certificate for this test only.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = saved;
  trusting.setCaCertificates({cert.certificate});
  QSslConfiguration::setDefaultConfiguration(trusting);

  auto checker = MakeChecker();
  checker->UpdateURL = secure.Url("/moved");
  checker->AllowRedirection = true;
  checker->Execute();
  QSslConfiguration::setDefaultConfiguration(saved);

  EXPECT_EQ(checker->Result(), Result::CheckFailed);
  ASSERT_EQ(question->asked.size(), 1);
  EXPECT_EQ(question->asked[0].explanation, kNoData);
  EXPECT_EQ(secure.requests.size(), 1);
  EXPECT_TRUE(server.requests.isEmpty());  // the plain-HTTP packet was never fetched
  EXPECT_EQ(window->calls, 0);
}

TEST_F(UpdateCheckerTest, DryRunCountsEveryEntryAsNewer) {
  auto checker = MakeChecker();
  checker->IgnoreVersion("1.5");
  checker->IgnoreVersion("1.6");
  checker->TestUpdate(QString(Body(R"([
    {"Version": "", BIN}, {"Version": "0.0.1", BIN}, {"Version": "1.3b1", BIN},
    {"Version": "1.4"}, {"Version": "1.5", BIN}, {"Version": "1.6", "MinimumRequiredVersion": "0.1", BIN}
  ])")));
  EXPECT_TRUE(checker->DryRun());
  EXPECT_EQ(checker->Result(), Result::RequiredUpdateAvailable);
  EXPECT_EQ(window->offered, (QStringList{"", "0.0.1", "1.3b1", "1.6"}));
  EXPECT_TRUE(server.requests.isEmpty());

  checker->AllowedStage = 3;
  checker->TestUpdate(QString(Body(R"([{"Version": "1.3b1", BIN}])")));
  EXPECT_EQ(checker->Result(), Result::NoUpdateAvailable);

  checker->Execute();
  EXPECT_FALSE(checker->DryRun());
}

TEST_F(UpdateCheckerTest, SkippedVersionsWrittenCompactAtDestruction) {
  {
    auto checker = MakeChecker();
    checker->IgnoreVersion("1.3");
    checker->IgnoreVersion("");
    checker->IgnoreVersion("1.4");
    checker->IgnoreVersion("1.3");
    EXPECT_EQ(PrefsText(), "<missing>");  // nothing written before destruction
  }
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":["1.3","1.4"]})");
  {
    auto checker = MakeChecker();
    EXPECT_EQ(checker->IgnoredVersions(), (QStringList{"1.3", "1.4"}));
    checker->ResetIgnored();
  }
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":[]})");
}

TEST_F(UpdateCheckerTest, WindowHoldingCheckerDelaysPrefsWrite) {
  window->holdChecker = true;
  {
    auto checker = MakeChecker();
    checker->Execute();
    checker->IgnoreVersion("1.3");
  }
  EXPECT_EQ(PrefsText(), "<missing>");
  ASSERT_TRUE(window->held);
  window->held.reset();
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":["1.3"]})");
}

class CorruptPrefsTest : public UpdateCheckerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptPrefsTest, SetAsideAndCheckRuns) {
  const QByteArray corrupt = GetParam();
  WritePrefs(corrupt);
  {
    auto checker = MakeChecker();
    EXPECT_TRUE(checker->IgnoredVersions().isEmpty());
    checker->Execute();
    EXPECT_EQ(checker->Result(), Result::UpdateAvailable);
  }
  QFile bad(prefs.filePath("Tend_Preferences.bad"));
  ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
  EXPECT_EQ(bad.readAll(), corrupt);
  EXPECT_EQ(PrefsText(), R"({"IgnoreVersionsPref":[]})");
}

INSTANTIATE_TEST_SUITE_P(Files, CorruptPrefsTest,
                         ::testing::Values("not json", "", R"({"IgnoreVersionsPref":"1.3"})",
                                           R"({"IgnoreVersionsPref":["1.3",4]})", R"(["1.3"])",
                                           R"({"IgnoreVersionsPref":["1.3"])",
                                           R"({"IgnoreVersionsPref":[],"PacketSequencePref":"7"})",
                                           R"({"IgnoreVersionsPref":[],"PacketSequencePref":-2})",
                                           R"({"IgnoreVersionsPref":[],"PacketSequencePref":1.5})"));
INSTANTIATE_TEST_SUITE_P(ExpiryMark, CorruptPrefsTest,
                         ::testing::Values(R"({"IgnoreVersionsPref":[],"PacketExpiresSeenPref":1})"));

TEST_F(UpdateCheckerTest, StoredSequenceIsReadBack) {
  WritePrefs(R"({"IgnoreVersionsPref":["1.3"],"PacketSequencePref":12})");
  auto checker = MakeChecker();
  EXPECT_EQ(checker->HighestPacketSequence(), 12);
  EXPECT_EQ(checker->IgnoredVersions(), QStringList{"1.3"});
}

TEST_F(UpdateCheckerTest, ValidPrefsWithoutKeyOrWithOtherKeysAreKept) {
  WritePrefs(R"({"Other":1})");
  {
    auto checker = MakeChecker();
    EXPECT_TRUE(checker->IgnoredVersions().isEmpty());
  }
  EXPECT_FALSE(QFileInfo::exists(prefs.filePath("Tend_Preferences.bad")));
}

TEST(TendCheck, WithoutUpdateAddressDoesNothing) {
  QStandardPaths::setTestModeEnabled(true);
  const QString folder =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("VantorelTendCheckTest");
  QDir(folder).removeRecursively();
  Tend::TendCheck("VantorelTendCheckTest", "", "", {}, nullptr);
  EXPECT_FALSE(QFileInfo::exists(folder));

  // From the build tree no update can be installed: no request is made.
  int requests = 0;
  TestHttpServer server([&](const TestHttpServer::Request&) {
    ++requests;
    return TestHttpServer::Response{};
  });
  Tend::TendCheck("VantorelTendCheckTest", server.Url("/packet"), Keys().publicKeyHex, {}, nullptr);
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(QFileInfo::exists(folder + "/Tend_Preferences"));
  QDir(folder).removeRecursively();
  QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
