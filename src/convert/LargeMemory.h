#pragma once

#include <cstddef>

namespace vantorel {

// Asks the system to back a large, not yet touched block of memory with huge
// pages where it can (Linux transparent huge pages). Filling a 100 MB buffer
// then costs a few hundred page faults instead of tens of thousands. Does
// nothing on other systems or for small blocks.
void AdviseHugePages(void* data, std::size_t size);

}  // namespace vantorel
