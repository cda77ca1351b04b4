#include "part_window.h"

#include <cstdlib>
#include <cstring>

uint64_t offset_of(const Window* w, const char* p) {
  return w->base + static_cast<uint64_t>(p - w->data);
}

const char* pointer_at(const Window* w, uint64_t offset) {
  return w->data + (offset - w->base);
}

static bool append_copy(Window* w, const char* from, size_t n) {
  if (n > w->copy_capacity - w->copy_length) {
    size_t cap = w->copy_capacity ? w->copy_capacity : 256;
    while (cap - w->copy_length < n) cap *= 2;
    char* grown = static_cast<char*>(realloc(w->copy, cap));
    if (!grown) return false;
    w->copy = grown;
    w->copy_capacity = cap;
  }
  memcpy(w->copy + w->copy_length, from, n);
  w->copy_length += n;
  return true;
}

// Appends the bytes before to that the copy does not hold yet.
bool copy_up_to(Window* w, const char* to) {
  if (!w->copying) return true;
  const uint64_t from = w->copy_from > w->base ? w->copy_from : w->base;
  const uint64_t end = offset_of(w, to);
  if (end <= from) return true;
  if (!append_copy(w, pointer_at(w, from), static_cast<size_t>(end - from))) return false;
  w->copy_from = end;
  return true;
}

// Moves the window on past what comes before keep and adds at least one
// more byte of the document. False at the document's end, when the entry
// fails to extract (w->failed) or memory runs out (w->failed too: like an
// entry that cannot be extracted); the window is then as it was, except
// after a failure. Pointers into the window are invalid afterwards: keep
// offsets across the call.
bool window_more(Window* w, const char* keep) {
  if (!w->entry || offset_of(w, w->lim) >= w->length || w->failed) return false;
  if (!copy_up_to(w, keep)) {
    w->failed = 1;
    return false;
  }
  const uint64_t keep_at = offset_of(w, keep);
  const size_t kept = static_cast<size_t>(w->lim - keep);
  // Grow while the element held fills more than half the block, so that
  // every refill reads at least half a block.
  if (kept > w->cap / 2) {
    if (w->cap > SIZE_MAX / 2) {
      w->failed = 1;
      return false;
    }
    char* grown = static_cast<char*>(malloc(w->cap * 2));
    if (!grown) {
      w->failed = 1;
      return false;
    }
    memcpy(grown, keep, kept);
    free(w->buf);
    w->buf = grown;
    w->cap *= 2;
  } else if (kept > 0) {
    memmove(w->buf, keep, kept);
  }
  w->base = keep_at;
  w->data = w->buf;
  w->lim = w->buf + kept;
  const int64_t got =
      zip_reader_read(w->entry, reinterpret_cast<uint8_t*>(w->buf + kept), w->cap - kept);
  if (got <= 0) {
    // The entry ends before its recorded size: it cannot extract.
    w->failed = 1;
    return false;
  }
  w->lim += got;
  return true;
}

// The first '>' at or after *q, moving the window on (keeping *q, which is
// updated) until it holds one. Null when the document has none after *q.
const char* find_gt(Window* w, const char** q) {
  const uint64_t start = offset_of(w, *q);
  if (w->gt_at != UINT64_MAX && start <= w->gt_at) {
    return w->gt_at >= w->length ? nullptr : pointer_at(w, w->gt_at);
  }
  uint64_t from = start > w->gt_clear ? start : w->gt_clear;
  for (;;) {
    const char* s = pointer_at(w, from);
    const void* hit = s < w->lim ? memchr(s, '>', static_cast<size_t>(w->lim - s)) : nullptr;
    if (hit) {
      w->gt_at = offset_of(w, static_cast<const char*>(hit));
      w->gt_clear = w->gt_at;
      *q = pointer_at(w, start);
      return static_cast<const char*>(hit);
    }
    from = offset_of(w, w->lim);
    w->gt_clear = from;
    if (!window_more(w, pointer_at(w, start))) {
      *q = pointer_at(w, start);
      if (!w->failed) w->gt_at = w->length;
      return nullptr;
    }
  }
}

// Reads the rest of the entry, unused, so that the part counts as read only
// when it extracts in full.
void window_drain(Window* w) {
  if (!w->entry || w->failed) return;
  for (;;) {
    const int64_t got = zip_reader_read(w->entry, reinterpret_cast<uint8_t*>(w->buf),
                                        static_cast<uint64_t>(w->cap));
    if (got == 0) return;
    if (got < 0) {
      w->failed = 1;
      return;
    }
  }
}

static const char kNoDocument[] = "";

// A window holding [xml, xml + length) whole.
void window_in_place(Window* w, const char* xml, uint64_t length) {
  memset(w, 0, sizeof *w);
  if (!xml) {
    xml = kNoDocument;
    length = 0;
  }
  w->data = xml;
  w->lim = xml + length;
  w->length = length;
  w->gt_at = UINT64_MAX;
}
