/*
 * Keeps a process-wide CSV row total in one atomic, updated and read without locks.
 */
#include "platform/counters.h"

#include <atomic>

namespace platform::counters {

namespace {
std::atomic<std::uint64_t> g_csv_rows{0};
}  // namespace

// Relaxed order suffices, since only the sum counts and nothing else is published through it.
void add_csv_rows(std::uint64_t Rows) { g_csv_rows.fetch_add(Rows, std::memory_order_relaxed); }

std::uint64_t csv_rows() { return g_csv_rows.load(std::memory_order_relaxed); }

}  // namespace platform::counters
