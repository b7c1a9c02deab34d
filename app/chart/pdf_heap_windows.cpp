// SPDX-License-Identifier: MIT
#include "app/chart/pdf_heap.h"

namespace tickwright {

// The Windows heap has no such threshold to set; its large blocks are the system's own.
PdfHeap::PdfHeap() = default;
PdfHeap::~PdfHeap() = default;

} // namespace tickwright
