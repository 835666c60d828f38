#pragma once

// The steps LoadWorkbook and ParseWorkbook are made of. Private to the engine
// (and its tests): the front ends go through Workbook.h.

#include "Progress.h"
#include "Workbook.h"

#include <string>
#include <string_view>

namespace vantorel {

// Normalises the markup of a workbook text (TextNormaliser): line breaks and
// the blanks next to tags go, while a data element's content keeps its
// blanks, its line breaks written as "&#10;". Replaces `text`.
void NormaliseWorkbookText(std::string& text, Progress* progress = nullptr);

// Cuts a text that is already normalised into worksheets, style block and
// names.
Workbook ParseNormalisedWorkbook(std::string text, Progress* progress = nullptr);

// The list row shown for worksheet fragment number `index` (from 0): the
// value of its ss:Name with references decoded, or "Sheet N" (N = index + 1)
// when it has none.
std::string WorksheetName(std::string_view fragment, std::size_t index);

// Reads a whole file (or standard input for "-"), turning UTF-16 (with its
// byte-order mark), or the encoding that its XML declaration names, into
// UTF-8 and normalising the text on the way, which
// spares a large file one pass and one copy. On failure returns false and
// sets `error` to a one-line reason naming the file. A file larger than the
// engine can hold is refused: a regular file before it is read, a stream once
// it passes the limit, with no more than the limit held.
// With `binary` given, a zip package or a compound file (told by its first
// bytes) is kept as it is, unnormalised, and *binary says so.
bool ReadNormalisedWorkbookFile(const std::string& path, std::string& out, std::string& error,
                                Progress* progress = nullptr, bool* binary = nullptr);

}  // namespace vantorel
