#pragma once

#include "lists/proxy_record.h"

#include <vector>

namespace korvel {

// Row ids to their current row: an open-addressing table with no allocation per entry, so that
// a million rows are indexed in one pass over one block, and found with one probe or two.
class RowIndex {
public:
    // Empties the index and keeps its block for the next fill; release() gives it back.
    void clear();
    void release();
    // Room for this many ids without growing.
    void reserve(size_t count);
    // The id must not be in the index yet.
    void insert(RowId id, int row);
    // The row of the id, or -1.
    int find(RowId id) const;

private:
    struct Slot {
        // 0 marks a free slot: ids start at 1.
        RowId id = 0;
        int row = -1;
    };

    size_t slotOf(RowId id) const;
    void grow(size_t capacity);

    std::vector<Slot> m_slots;
    size_t m_used = 0;
    int m_shift = 64;
};

} // namespace korvel
