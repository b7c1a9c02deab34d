// SPDX-License-Identifier: MIT
#pragma once

// The heap kept while a PDF is written. Qt's PDF writer compresses each page through two buffers of 16 MB, taken and
// given back for every page; with the C library's default, which hands memory over 128 kB at the top of the heap back
// to the system at once, every page grows the heap by 32 MB and shrinks it again, and the system maps and clears
// those pages anew: two thirds of a 2000-page sheet's time. Only the pages the writer touches are resident, so
// keeping them costs little memory.

namespace tickwright {

class PdfHeap {
public:
    // Keeps the heap's top while it lives; the memory is given back when it ends.
    PdfHeap();
    ~PdfHeap();
    PdfHeap(const PdfHeap&) = delete;
    PdfHeap& operator=(const PdfHeap&) = delete;
};

} // namespace tickwright
