#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Some programs (LibreOffice Calc among them) write the spreadsheet elements
// with a prefix bound to the spreadsheet namespace, "<ss:Worksheet ...>"
// instead of "<Worksheet ...>". The scanners look for the unprefixed names.

// The prefixes that `text` declares for the spreadsheet namespace
// (xmlns:P="urn:schemas-microsoft-com:office:spreadsheet"), each once, in
// order of first declaration.
std::vector<std::string> SpreadsheetPrefixes(std::string_view text);

// Rewrites every start and end tag written with one of those prefixes
// ("<P:Name", "</P:Name") to the unprefixed name, except the "Data" element,
// which gets the prefix "ss" (a cell's rich-text data keeps a prefix), and
// every attribute written with one of them inside a tag (" P:Type=") to the
// "ss" prefix. Letter case is ignored, as in every search of the loader.
// Returns whether anything was rewritten.
bool UnprefixSpreadsheetTags(std::string& text);

}  // namespace vantorel
