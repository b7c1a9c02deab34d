// SPDX-License-Identifier: MIT
#include "app/chart/pdf_heap.h"

#include <malloc.h>

namespace tickwright {

namespace {

// Above both buffers of a page, so that they come from the heap and stay there between pages.
constexpr int KeptBytes = 64 * 1024 * 1024;
// The C library's own defaults, put back at the end.
constexpr int DefaultBytes = 128 * 1024;

} // namespace

PdfHeap::PdfHeap()
{
    mallopt(M_MMAP_THRESHOLD, KeptBytes);
    mallopt(M_TRIM_THRESHOLD, KeptBytes);
}

PdfHeap::~PdfHeap()
{
    mallopt(M_TRIM_THRESHOLD, DefaultBytes);
    mallopt(M_MMAP_THRESHOLD, DefaultBytes);
    malloc_trim(0);
}

} // namespace tickwright
