#pragma once

#include <QString>

namespace Tend {

// Stage codes of a version text.
enum StageCodes : int { kDevelopment = 0, kAlpha = 1, kBeta = 2, kFinal = 3 };

// Number that orders version texts such as 1.2.3b4 or "1.3.4 (232)".
// "" gives 0.0; any other text that is not a version text raises
// TendException("Version is not properly formatted: " + text).
double VersionToDouble(const QString& version);

// Version text from its fields, e.g. (1, 3, 4, 3, 232) -> "1.3.4 (232)".
QString VersionStringFor(int major, int minor, int bug, int stageCode, int nonRelease);

// The running application's version text.
QString AppVersionString();

// Stage of a version text: the first of d, a, b decides; none means final.
int StageCodeOf(const QString& version);

// Largest number a part of a version text after the first (minor, third
// part, stage or build number) may hold for VersionToDouble to order it
// correctly. The major number is not limited: nothing comes before it.
inline constexpr int kMaxVersionPart = 999;

// True when every run of digits in `version` but the first (the major
// number, which any size orders correctly) is at most kMaxVersionPart.
// VersionToDouble gives each part three decimal digits of its number, so a
// larger part carries into the next one: "0.0.2000" would order above 0.1.
bool VersionPartsFit(const QString& version);

}  // namespace Tend
