#include "CellStore.h"

#include "TWorksheet.h"

namespace vantorel {

// Where the storage type is complete. Kept out of TWorksheet.cpp on purpose:
// there the compiler's inlining budget for the whole file goes to the cell
// scanners, and the code that makes and destroys a store would take a share
// of it (measured: the scanners lost an inlined helper and 8% of their speed).
TWorksheet::TWorksheet() : mCellStore(std::make_unique<CellStore>()) { Reset(); }
TWorksheet::~TWorksheet() = default;
TWorksheet::TWorksheet(TWorksheet&&) noexcept = default;
TWorksheet& TWorksheet::operator=(TWorksheet&&) noexcept = default;

}  // namespace vantorel
