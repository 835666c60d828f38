#include "Version.h"

#include "TendException.h"
#include "VantorelVersion.h"

#include <QRegularExpression>
#include <QStringList>

namespace Tend {

namespace {

const QRegularExpression& VersionPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"((?mi-Us)^([\d.]+)(?|([dab])(\d+)|( )\((\d+)\))?$)"));
  return pattern;
}

const QRegularExpression& StagePattern() {
  static const QRegularExpression pattern(QStringLiteral("[dab]"), QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// Leading decimal number of a run of digits; "" counts as 0.
double NumberOf(const QString& digits) { return digits.isEmpty() ? 0.0 : digits.toDouble(); }

}  // namespace

double VersionToDouble(const QString& version) {
  if (version.isEmpty()) return 0.0;

  const QRegularExpressionMatch match = VersionPattern().match(version);
  if (!match.hasMatch()) {
    throw TendException(QStringLiteral("Version is not properly formatted: ") + version,
                        QStringLiteral("Tend.VersionToDouble"));
  }

  const QString main = match.captured(1);
  QString stage;
  QString stageNumber;
  if (match.hasCaptured(2)) {
    stage = match.captured(2).toLower();
    stageNumber = match.captured(3);
  }

  QStringList parts = main.split(u'.');
  parts.resize(3);

  double result = 0.0;
  for (const QString& part : parts) result = result * 1000.0 + NumberOf(part);

  if (stage == u"d") {
    // development adds nothing
  } else if (stage == u"a") {
    result += 0.1;
  } else if (stage == u"b") {
    result += 0.2;
  } else {
    result += 0.4;
  }
  result += NumberOf(stageNumber) / 10000.0;
  return result;
}

QString VersionStringFor(int major, int minor, int bug, int stageCode, int nonRelease) {
  QStringList parts{QString::number(major), QString::number(minor)};
  if (bug > 0) parts.append(QString::number(bug));
  QString text = parts.join(u'.');

  if (stageCode == kFinal) {
    if (nonRelease > 0) text += QStringLiteral(" (") + QString::number(nonRelease) + u')';
    return text;
  }
  switch (stageCode) {
  case kDevelopment: text += u'd'; break;
  case kAlpha: text += u'a'; break;
  case kBeta: text += u'b'; break;
  default: break;
  }
  return text + QString::number(nonRelease);
}

QString AppVersionString() {
  // The project's version with all three fields, as the status bar and --version show it
  // ("0.1.0", not "0.1"): one text for the running version everywhere. It orders the same
  // as the shorter form.
  return QStringLiteral(VANTOREL_VERSION);
}

bool VersionPartsFit(const QString& version) {
  qsizetype digits = 0;  // significant digits of the current run
  bool inMajor = false, majorSeen = false;
  for (const QChar c : version) {
    if (c < u'0' || c > u'9') {
      digits = 0;
      inMajor = false;
    } else if (!majorSeen || inMajor) {
      majorSeen = inMajor = true;  // "2027.1": a year as the major number orders fine
    } else if (digits > 0 || c != u'0') {
      if (++digits > 3) return false;
    }
  }
  return true;
}

int StageCodeOf(const QString& version) {
  const QRegularExpressionMatch match = StagePattern().match(version);
  if (!match.hasMatch()) return kFinal;
  const QChar letter = match.captured(0).at(0).toLower();
  if (letter == u'd') return kDevelopment;
  if (letter == u'a') return kAlpha;
  return kBeta;
}

}  // namespace Tend
