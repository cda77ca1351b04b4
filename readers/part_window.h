// The window the 3MF part reader reads a model part through: the whole
// document in memory, or a package entry inflated piece by piece, keeping
// the element being read and copying the build element as it passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip.h"

// The document as the reader sees it: bytes [data, lim) from document
// offset base, the whole document at once, or a window over a package entry
// that moves on as the reader asks for more, keeping the element it is in.
struct Window {
  const char* data;
  const char* lim;
  uint64_t base;
  uint64_t length;        // the document's
  ZipEntryReader* entry;  // where more comes from; null: everything is in data
  char* buf;              // the window's block (malloc'd) over an entry
  size_t cap;
  int32_t failed;  // the entry does not extract
  // The build element's copy while it is read: every byte from
  // copy_from on is appended before the window lets it go.
  int32_t copying;
  uint64_t copy_from;
  char* copy;
  size_t copy_length;
  size_t copy_capacity;
  // The first '>' at or after the last search start, and how far no '>'
  // was found: with searches from rising positions, each byte is searched
  // once however many tags lack their '>' (UINT64_MAX: none found yet;
  // length: none until the document's end).
  uint64_t gt_at;
  uint64_t gt_clear;
};

// A window holding [xml, xml + length) whole (null xml: an empty document).
void window_in_place(Window* w, const char* xml, uint64_t length);

// The document offset of p, a pointer into the window, and back.
uint64_t offset_of(const Window* w, const char* p);
const char* pointer_at(const Window* w, uint64_t offset);

// Appends the bytes before to that the build copy does not hold yet; false
// when memory runs out.
bool copy_up_to(Window* w, const char* to);

// Moves the window on past what comes before keep and adds at least one
// more byte of the document. False at the document's end, when the entry
// fails to extract (w->failed) or memory runs out (w->failed too: like an
// entry that cannot be extracted); the window is then as it was, except
// after a failure. Pointers into the window are invalid afterwards: keep
// offsets across the call.
bool window_more(Window* w, const char* keep);

// The first '>' at or after *q, moving the window on (keeping *q, which is
// updated) until it holds one. Null when the document has none after *q.
const char* find_gt(Window* w, const char** q);

// Reads the rest of the entry, unused, so that the part counts as read only
// when it extracts in full.
void window_drain(Window* w);
