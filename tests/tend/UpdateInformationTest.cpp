#include "TestHttpServer.h"
#include "TendException.h"
#include "UpdateInformation.h"

#include <QBuffer>
#include <QImage>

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
      {R"({"Version": "1.2", "AppName": "A", "MacBinary": {"Hash": "h", "URL": "u"}})", true, ""},
      {R"j({"Version": "1.3.4 (232)", "AppName": "A"})j", true, ""},
      {R"({"Version": "1.2B4", "AppName": "A"})", true, ""},
      {R"({"Version": "x", "AppName": "", "MacBinary": {}})", false, versionReason},
  };
  for (const Case& c : cases) {
    UpdateInformation info(Json::parse(c.json));
    EXPECT_EQ(info.IsValid(), c.valid) << c.json;
    EXPECT_EQ(info.InvalidReason(), c.reason) << c.json;
  }
}

TEST(BinaryInformation, FileNameIsDecodedLastSegment) {
  BinaryInformation binary(false);
  EXPECT_EQ(binary.FileName(), "");
  binary.URL = "https://host/dl/My%20App.zip";
  EXPECT_EQ(binary.FileName(), "My App.zip");
  binary.URL = "https://host/dl/App.zip?x=1";
  EXPECT_EQ(binary.FileName(), "App.zip?x=1");
  EXPECT_EQ(binary.ToJSON().dump(), R"({"Hash":"","URL":"https://host/dl/App.zip?x=1"})");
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

}  // namespace
