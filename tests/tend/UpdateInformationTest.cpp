#include "FileUtils.h"
#include "TendException.h"
#include "TestCertificate.h"
#include "TestHttpServer.h"
#include "UpdateInformation.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using Tend::BinaryInformation;
using Tend::UpdateInformation;

TEST(UpdateInformation, EmptyElementKeepsDefaults) {
  UpdateInformation info(Json::object());
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.AppName, "");
  EXPECT_TRUE(info.UseTransparency);
  EXPECT_FALSE(info.RequiresPayment);
  EXPECT_FALSE(info.MacBinary);
  EXPECT_FALSE(info.WindowsBinary);
  EXPECT_FALSE(info.LinuxBinary);
  EXPECT_FALSE(info.PlatformBinary());
  EXPECT_EQ(info.StageCode(), 3);
  EXPECT_EQ(info.VersionAsDouble(), 0.0);
}

TEST(UpdateInformation, FillsFieldsByKeyAndIgnoresUnknownKeys) {
  const Json data = Json::parse(R"({
    "AppName": "Vantorel", "Version": "1.3b2", "MinimumRequiredVersion": "1.1",
    "ReleaseNotes": "<p>notes</p>", "RequiresPayment": true, "ImageURL": "http://x/i.png",
    "UseTransparency": false, "Unknown": 5, "AppNameExtra": "no",
    "LinuxBinary": {"URL": "http://x/My%20App.zip", "Hash": "abc", "ExecutableName": "Vantorel"},
    "MacBinary": {"URL": "http://x/m.zip", "Hash": "def"}
  })");
  UpdateInformation info(data);
  EXPECT_EQ(info.AppName, "Vantorel");
  EXPECT_EQ(info.Version, "1.3b2");
  EXPECT_EQ(info.MinimumRequiredVersion, "1.1");
  EXPECT_EQ(info.ReleaseNotes, "<p>notes</p>");
  EXPECT_TRUE(info.RequiresPayment);
  EXPECT_EQ(info.ImageURL, "http://x/i.png");
  EXPECT_FALSE(info.UseTransparency);
  EXPECT_EQ(info.StageCode(), 2);
  ASSERT_TRUE(info.LinuxBinary);
  EXPECT_EQ(info.PlatformBinary(), info.LinuxBinary);  // this program runs on Linux
  EXPECT_TRUE(info.LinuxBinary->IsExecutableNameRequired());
  EXPECT_FALSE(info.MacBinary->IsExecutableNameRequired());
  EXPECT_EQ(info.LinuxBinary->FileName(), "My App.zip");

  // Reading ToJSON back gives an equal record.
  UpdateInformation copy(info.ToJSON());
  EXPECT_EQ(copy.ToJSON(), info.ToJSON());
  EXPECT_EQ(info.ToJSON()["LinuxBinary"].dump(),
            R"({"Hash":"abc","URL":"http://x/My%20App.zip","ExecutableName":"Vantorel"})");
  EXPECT_EQ(info.ToJSON()["MacBinary"].dump(), R"({"Hash":"def","URL":"http://x/m.zip"})");
}

TEST(UpdateInformation, WrongJsonTypesThrow) {
  for (const char* text : {R"({"MacBinary": "x"})", R"({"LinuxBinary": [1]})", R"({"Version": 12})",
                           R"({"RequiresPayment": "yes"})", R"([1])", R"("text")"}) {
    EXPECT_THROW(UpdateInformation{Json::parse(text)}, nlohmann::json::exception) << text;
  }
  // Object and array values for scalar fields are skipped.
  UpdateInformation info(Json::parse(R"({"Version": {"a": 1}, "AppName": ["x"]})"));
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.AppName, "");
}

TEST(UpdateInformation, MalformedVersionRaisesFromVersionAsDouble) {
  UpdateInformation info(Json::parse(R"({"Version": "1.2b"})"));
  EXPECT_THROW(info.VersionAsDouble(), Tend::TendException);
}

TEST(UpdateInformation, ValidationReasonsInOrder) {
  const QString versionReason =
      "Version must be in one of these forms: 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc.";
  struct Case {
    const char* json;
    bool valid;
    QString reason;
  };
  const Case cases[] = {
      {R"({"Version": "1.2.3.4", "AppName": "A"})", false, versionReason},
      {R"({"Version": "", "AppName": "A"})", false, versionReason},
      {R"({"Version": "1.2b", "AppName": "A"})", false, versionReason},
      {R"({"Version": "1.2", "AppName": " "})", false, "Missing app name"},
      {R"({"Version": "1.2", "AppName": "A", "MacBinary": {"URL": "u"}})", false,
       "Mac Binary information is not valid: Missing Hash"},
      {R"({"Version": "1.2", "AppName": "A", "WindowsBinary": {"Hash": "h", "URL": "u"}})", false,
       "Windows Binary information is not valid: Missing Executable Name"},
      {R"({"Version": "1.2", "AppName": "A", "LinuxBinary": {"Hash": "h", "URL": " "}})", false,
       "Linux Binary information is not valid: Missing URL"},
      {R"({"Version": "1.2", "AppName": "A", "MacBinary": {"Hash": "0123456789abcdef0123456789abcdef",
                                                            "URL": "https://h/u.zip"}})",
       true, ""},
      {R"j({"Version": "1.3.4 (232)", "AppName": "A"})j", true, ""},
      {R"({"Version": "1.2B4", "AppName": "A"})", true, ""},
      {R"({"Version": "x", "AppName": "", "MacBinary": {}})", false, versionReason},
      // Numbers the ordering cannot hold; leading zeros do not count.
      {R"({"Version": "0.0.2000", "AppName": "A"})", false,
       "Version \"0.0.2000\" has a number above 999; every number in a version after the first must stay below 1000"},
      {R"({"Version": "1.3", "MinimumRequiredVersion": "1.2a1000", "AppName": "A"})", false,
       "MinimumRequiredVersion \"1.2a1000\" has a number above 999; every number in a version after the first must "
       "stay below 1000"},
      {R"j({"Version": "1.0.0 (1000)", "AppName": "A"})j", false,
       "Version \"1.0.0 (1000)\" has a number above 999; every number in a version after the first must stay below "
       "1000"},
      // The major number orders correctly at any size.
      {R"j({"Version": "2027.1.0 (0999)", "AppName": "A"})j", true, ""},
      {R"j({"Version": "999.0999.999 (999)", "AppName": "A"})j", true, ""},
  };
  for (const Case& c : cases) {
    UpdateInformation info(Json::parse(c.json));
    EXPECT_EQ(info.IsValid(), c.valid) << c.json;
    EXPECT_EQ(info.InvalidReason(), c.reason) << c.json;
  }
}

TEST(BinaryInformation, FileNameIsDecodedLastSegmentOrFixedName) {
  BinaryInformation binary(false);
  EXPECT_EQ(binary.FileName(), "");
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/dl/My%20App.zip", "My App.zip"},
      {"https://host/dl/App.zip?x=1", "App.zip?x=1"},
      // Decoded names that would leave the download folder are never used.
      {"https://host/dl/..%2F..%2Froot%2F.bashrc", "update.zip"},
      {"https://host/dl/%2e%2e", "update.zip"},
      {"https://host/dl/a%5Cb.zip", "update.zip"},
      {"https://host/dl/a%00b.zip", "update.zip"},
      {"https://host/dl/", "update.zip"},
      {"https://host/dl/.", "update.zip"},
  };
  for (const auto& [url, name] : cases) {
    binary.URL = url;
    EXPECT_EQ(binary.FileName(), name) << url;
  }
  binary.URL = "https://host/dl/" + QString(256, 'a');
  EXPECT_EQ(binary.FileName(), "update.zip");
  binary.URL = "https://host/dl/App.zip?x=1";
  EXPECT_EQ(binary.ToJSON().dump(), R"({"Hash":"","URL":"https://host/dl/App.zip?x=1"})");
}

// A Linux binary object with one member replaced (or removed with null).
Json LinuxBinaryWith(const char* key, const Json& value) {
  Json binary = Json::parse(R"({"URL": "https://example.org/dl/Vantorel-1.3.zip",
    "Hash": "0123456789abcdef0123456789ABCDEF", "ExecutableName": "Vantorel"})");
  if (value.is_null()) {
    binary.erase(key);
  } else {
    binary[key] = value;
  }
  return binary;
}

TEST(BinaryInformation, DownloadFieldsAreCheckedBeforeUse) {
  const char* const url = "URL must be an http or https address";
  const char* const hash = "Hash must be 32 hexadecimal digits";
  const char* const exe = "Executable Name must be a plain file name";
  const char* const sha = "SHA256 must be 64 hexadecimal digits";
  const char* const size = "Size must be a whole number of bytes";
  const QString sha256(64, 'a');
  struct Case {
    const char* key;
    Json value;
    QString reason;  // "" for valid
  };
  const Case cases[] = {
      {"URL", Json(), "Missing URL"},
      {"URL", "file:///etc/passwd", url},
      {"URL", "ftp://example.org/a.zip", url},
      {"URL", "javascript:alert(1)", url},
      {"URL", "/relative/a.zip", url},
      {"URL", "https:///no-host.zip", url},
      {"URL", "HTTPS://example.org/a.zip", ""},
      {"URL", " http://127.0.0.1:8080/a.zip ", ""},
      {"URL", "https://example.org/dl/My App.zip", ""},
      {"URL", "https://user:pw@example.org/a.zip", ""},
      {"Hash", "", "Missing Hash"},
      {"Hash", "abc", hash},
      {"Hash", "0123456789abcdef0123456789abcdeg", hash},
      {"Hash", "0123456789abcdef0123456789abcdef00", hash},
      {"Hash", " 0123456789ABCDEF0123456789abcdef ", ""},
      {"ExecutableName", Json(), "Missing Executable Name"},
      {"ExecutableName", "../../../bin/sh", exe},
      {"ExecutableName", "bin/sh", exe},
      {"ExecutableName", "..", exe},
      {"ExecutableName", "a\\b", exe},
      {"ExecutableName", "line\nbreak", exe},
      {"ExecutableName", "Vantorel Beta", ""},
      {"SHA256", sha256.toStdString(), ""},
      {"SHA256", sha256.left(63).toStdString(), sha},
      {"SHA256", (sha256.left(63) + "x").toStdString(), sha},
      {"Size", 0, ""},
      {"Size", 123456789012LL, ""},
      {"Size", -1, size},
      {"Size", 1.5, size},
      {"Size", "12", size},
      {"Size", true, size},
      {"Size", 18446744073709551615ULL, size},
  };
  for (const Case& c : cases) {
    Json element = Json::parse(R"({"Version": "1.3", "AppName": "Vantorel"})");
    element["LinuxBinary"] = LinuxBinaryWith(c.key, c.value);
    UpdateInformation info(element);
    QString reason;
    const bool offerable = info.IsOfferable(reason);
    EXPECT_EQ(offerable, c.reason.isEmpty()) << element.dump();
    EXPECT_EQ(info.IsValid(), c.reason.isEmpty()) << element.dump();
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(reason, "Linux Binary information is not valid: " + c.reason) << element.dump();
      EXPECT_EQ(info.InvalidReason(), reason) << element.dump();
    }
  }

  // A Mac download needs no executable name, but one that is given is checked.
  Json mac = LinuxBinaryWith("ExecutableName", Json());
  EXPECT_TRUE(BinaryInformation(false, mac).IsValid());
  mac["ExecutableName"] = "../x";
  BinaryInformation badMac(false, mac);
  EXPECT_FALSE(badMac.IsValid());
  EXPECT_EQ(badMac.InvalidReason(), exe);
}

TEST(UpdateInformation, VersionLengthIsLimited) {
  Json element = Json::parse(R"({"AppName": "Vantorel"})");
  element["LinuxBinary"] = LinuxBinaryWith("URL", "https://example.org/a.zip");
  element["Version"] = "1.2b" + std::string(59, '0') + "1";  // 64 characters
  UpdateInformation fits(element);
  QString reason;
  EXPECT_TRUE(fits.IsOfferable(reason)) << reason.toStdString();
  EXPECT_TRUE(fits.IsValid());

  element["Version"] = "1.2b" + std::string(61, '1');
  UpdateInformation tooLong(element);
  EXPECT_FALSE(tooLong.IsOfferable(reason));
  EXPECT_EQ(reason, "Version must be at most 64 characters");
  EXPECT_FALSE(tooLong.IsValid());
  EXPECT_EQ(tooLong.InvalidReason(), reason);

  UpdateInformation noBinary(Json::parse(R"({"Version": "1.3", "AppName": "Vantorel"})"));
  EXPECT_FALSE(noBinary.IsOfferable(reason));
}

TEST(BinaryInformation, Sha256AndSizeAreReadAndWrittenBack) {
  const Json data = Json::parse(R"({"Hash": "0123456789abcdef0123456789abcdef", "URL": "https://h/a.zip",
    "SHA256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "Size": 1234})");
  BinaryInformation binary(false, data);
  EXPECT_EQ(binary.SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(binary.Size, 1234);
  EXPECT_EQ(binary.ToJSON(), data);
  EXPECT_EQ(BinaryInformation(false, binary.ToJSON()).ToJSON(), data);

  // Absent members keep their defaults and are not written.
  BinaryInformation plain(false, Json::parse(R"({"URL": "https://h/a.zip", "Hash": "x"})"));
  EXPECT_EQ(plain.SHA256, "");
  EXPECT_EQ(plain.Size, BinaryInformation::kSizeNotGiven);
  EXPECT_EQ(plain.ToJSON().dump(), R"({"Hash":"x","URL":"https://h/a.zip"})");

  EXPECT_THROW(BinaryInformation(false, Json::parse(R"({"SHA256": 5})")), nlohmann::json::exception);
}

TEST(BinaryInformation, DownloadedFileIsCheckedAgainstTheRecord) {
  QTemporaryDir dir;
  const QString path = dir.filePath("update.zip");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("archive bytes");
  }
  BinaryInformation described(true);
  ASSERT_TRUE(described.DescribeFile(path));
  EXPECT_EQ(described.Hash, "785d887b432c6e90f8ac1ac31ba3d845");
  EXPECT_EQ(described.SHA256, "cc9c340301ad4ba5e54aa24b442ff938d1ed84f7f32c4c5a73773c58af37bd1b");
  EXPECT_EQ(described.Size, 13);
  EXPECT_FALSE(described.DescribeFile(dir.filePath("missing.zip")));
  EXPECT_EQ(described.Size, 13);  // unchanged by the failed call

  using Check = BinaryInformation::FileCheck;
  const auto with = [&](auto change) {
    BinaryInformation record = described;
    change(record);
    return record.CheckFile(path);
  };
  EXPECT_EQ(described.CheckFile(path), Check::Matches);
  EXPECT_TRUE(described.MatchesFile(path));
  EXPECT_EQ(with([](BinaryInformation& r) { r.Hash = r.Hash.toUpper(); }), Check::Matches);
  EXPECT_EQ(with([](BinaryInformation& r) { r.SHA256 = r.SHA256.toUpper(); }), Check::Matches);
  EXPECT_EQ(with([](BinaryInformation& r) {
              r.SHA256.clear();
              r.Size = BinaryInformation::kSizeNotGiven;
            }),
            Check::Matches);
  EXPECT_EQ(with([](BinaryInformation& r) { r.Size = 14; }), Check::WrongSize);
  EXPECT_EQ(with([](BinaryInformation& r) { r.Hash = QString(32, '0'); }), Check::WrongHash);
  EXPECT_EQ(with([](BinaryInformation& r) { r.Hash.clear(); }), Check::WrongHash);
  EXPECT_EQ(with([](BinaryInformation& r) { r.SHA256[0] = r.SHA256[0] == u'0' ? u'1' : u'0'; }), Check::WrongSHA256);
  EXPECT_EQ(described.CheckFile(dir.filePath("missing.zip")), Check::Unreadable);
  EXPECT_EQ(described.CheckFile(dir.path()), Check::Unreadable);
  EXPECT_EQ(described.CheckFile(""), Check::Unreadable);
}

QByteArray PngBytes() {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(UpdateInformation, ImageFollowsRedirectAndIsCachedOnlyWhenLoaded) {
  bool serveImage = false;
  TestHttpServer server([&](const TestHttpServer::Request& request) {
    TestHttpServer::Response response;
    if (request.path == "/start.png") {
      response.status = 302;
      response.headers = {{"Location", "/picture.png"}};
    } else if (serveImage) {
      response.body = PngBytes();
    }
    return response;
  });

  UpdateInformation info;
  EXPECT_TRUE(info.Image().isNull());  // no address
  EXPECT_TRUE(server.requests.isEmpty());

  info.ImageURL = " " + server.Url("/start.png") + " ";
  EXPECT_TRUE(info.Image().isNull());  // empty body: not cached, tried again below
  serveImage = true;
  const QImage image = info.Image();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(4, 3));

  const qsizetype requestsSoFar = server.requests.size();
  EXPECT_FALSE(info.Image().isNull());
  EXPECT_EQ(server.requests.size(), requestsSoFar);  // cached
}

TEST(UpdateInformation, ImageBehindCredentialsIsFetchedWithThem) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer server(
      [&](const TestHttpServer::Request& request) {
        TestHttpServer::Response response;
        if (request.Header("Authorization") != "Basic " + QByteArray("notes:pw").toBase64()) {
          response.status = 401;
          response.headers = {{"WWW-Authenticate", "Basic realm=\"pictures\""}};
        } else if (request.path == "/start.png") {
          response.status = 302;
          response.headers = {{"Location", "/picture.png"}};
        } else {
          response.body = PngBytes();
        }
        return response;
      },
      cert.certificate, cert.key);
  // The picture's socket starts from the default TLS settings.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.setCaCertificates({cert.certificate});
  QSslConfiguration::setDefaultConfiguration(trusting);

  UpdateInformation info;
  info.ImageURL = server.Url("/start.png").replace("https://", "https://notes:pw@");
  EXPECT_EQ(info.Image().size(), QSize(4, 3));
  EXPECT_EQ(server.requests.last().path, "/picture.png");
  QSslConfiguration::setDefaultConfiguration(before);
}

}  // namespace
