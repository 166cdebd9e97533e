#pragma once

#include <QTest>

#include <chrono>

namespace korvel::test {

// Runs the event loop until the predicate holds or the limit passes; false on the limit.
template<typename Predicate> bool waitFor(Predicate done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace korvel::test
