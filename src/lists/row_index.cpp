#include "lists/row_index.h"

#include <algorithm>
#include <bit>

namespace korvel {

namespace {

constexpr size_t kMinCapacity = 16;

} // namespace

void RowIndex::clear()
{
    // The block stays for the next fill, which is usually as large.
    std::fill(m_slots.begin(), m_slots.end(), Slot {});
    m_used = 0;
}

void RowIndex::release()
{
    m_slots = {};
    m_used = 0;
    m_shift = 64;
}

void RowIndex::reserve(size_t count)
{
    // At most half full, so that a probe sequence stays short.
    const size_t wanted = std::bit_ceil(std::max(kMinCapacity, 2 * count));
    if (wanted > m_slots.size())
        grow(wanted);
}

size_t RowIndex::slotOf(RowId id) const
{
    // Fibonacci hashing: ids are consecutive, the multiplier spreads them over the table.
    return size_t((id * 0x9E3779B97F4A7C15ull) >> m_shift);
}

void RowIndex::grow(size_t capacity)
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(capacity, Slot {});
    m_shift = 64 - std::countr_zero(capacity);
    m_used = 0;
    for (const Slot &slot : old) {
        if (slot.id != 0)
            insert(slot.id, slot.row);
    }
}

void RowIndex::insert(RowId id, int row)
{
    if (2 * (m_used + 1) > m_slots.size())
        grow(std::max(kMinCapacity, 2 * m_slots.size()));
    const size_t mask = m_slots.size() - 1;
    size_t at = slotOf(id);
    while (m_slots[at].id != 0)
        at = (at + 1) & mask;
    m_slots[at] = Slot { id, row };
    ++m_used;
}

int RowIndex::find(RowId id) const
{
    if (m_slots.empty() || id == 0)
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = slotOf(id);; at = (at + 1) & mask) {
        const Slot &slot = m_slots[at];
        if (slot.id == id)
            return slot.row;
        if (slot.id == 0)
            return -1;
    }
}

} // namespace korvel
