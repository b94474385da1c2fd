#pragma once
// Runs the event loop until a condition holds or a generous time limit passes.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace zaq::test {

template <typename Condition>
bool waitFor(Condition condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

}  // namespace zaq::test
