// What the two halves of the 3MF builder share: reading the model parts'
// XML (part_reader.cpp) and assembling the build from them (builder.cpp).
#pragma once

#include <cstddef>

#include "builder.h"

// Length of a p:path value: up to a quote, an apostrophe, '>', a zero byte
// or the document end, as names are read.
size_t path_length(const char* p, const char* doc_end);

// Walks the item tags of the first build element.
struct ItemCursor {
  const char* p;           // where the search goes on; null: no build
  const char* last_start;  // an item tag starts at most here
  const char* build_end;
  GtFinder gt;
};

void items_begin(ItemCursor* c, const ModelParts* parts);

// Scans the next item tag into a. False when there is none.
bool items_next(ItemCursor* c, AttrSet* a);
