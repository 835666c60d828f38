#pragma once

// Markup tokens that more than one engine file looks for, each written once.
// Code steps over a token with `at + kToken.size()`, never with a counted
// number. A token that only one file reads is named in that file.

#include <string_view>

namespace vantorel::markup {

inline constexpr std::string_view kWorksheetOpen = "<Worksheet ";
inline constexpr std::string_view kWorksheetClose = "</Worksheet>";
inline constexpr std::string_view kStylesOpen = "<Styles>";
inline constexpr std::string_view kStylesClose = "</Styles>";
inline constexpr std::string_view kColumnOpen = "<Column ";
inline constexpr std::string_view kConFormatOpen = "<ConditionalFormatting ";
// The row attribute that the pipeline removes everywhere.
inline constexpr std::string_view kAutoFit = " ss:AutoFitHeight=\"0\"";

}  // namespace vantorel::markup
