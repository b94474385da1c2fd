#include "runtime/period_timer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/wait.h"

namespace zaq {
namespace {

using test::waitFor;

// Timer A runs with period 400. At 300 ms its period is written again, and a reference timer B
// with period 200 starts then (due at 500 ms). Without a restart A is due at 400, before B; after a
// restart it is due at 700 or later, after B. Qt fires due timers in the order of their due times,
// so the order holds however late the event loop runs.
struct RewriteCase {
    int rewrite;
    char firstToTick;
};

void PrintTo(const RewriteCase& c, std::ostream* out)
{
    *out << "rewrite " << c.rewrite;
}

class PeriodRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(PeriodRewrite, RestartsOnlyForANewValue)
{
    PeriodTimer a;
    PeriodTimer b;
    std::string order;
    QObject::connect(&a, &PeriodTimer::tick, [&] { order += 'A'; });
    QObject::connect(&b, &PeriodTimer::tick, [&] { order += 'B'; });

    a.setPeriod(400);
    QTimer::singleShot(300, Qt::PreciseTimer, [&] {
        a.setPeriod(GetParam().rewrite);
        b.setPeriod(200);
    });
    ASSERT_TRUE(waitFor([&] { return order.find('A') != std::string::npos && order.find('B') != std::string::npos; }));
    EXPECT_EQ(order.front(), GetParam().firstToTick) << order;
    EXPECT_EQ(a.period(), GetParam().rewrite);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeriodRewrite,
                         testing::Values(RewriteCase{400, 'A'},    // same value: countdown untouched
                                         RewriteCase{401, 'B'},    // new value: counts from the write
                                         RewriteCase{350, 'B'}));  // also when shorter

TEST(PeriodTimer, ZeroOrNegativeStopsIt)
{
    for (const int stopValue : {0, -1, -1000}) {
        PeriodTimer timer;
        int ticks = 0;
        QObject::connect(&timer, &PeriodTimer::tick, [&] { ++ticks; });
        timer.setPeriod(30);
        ASSERT_TRUE(waitFor([&] { return ticks > 0; }));
        timer.setPeriod(stopValue);
        EXPECT_EQ(timer.period(), 0);
        ticks = 0;
        QTest::qWait(200);
        EXPECT_EQ(ticks, 0) << "after writing " << stopValue;

        timer.setPeriod(30);  // and it starts again
        EXPECT_TRUE(waitFor([&] { return ticks > 0; }));
    }
}

TEST(PeriodTimer, StartsStoppedAndStoresItsPeriod)
{
    PeriodTimer timer;
    EXPECT_EQ(timer.period(), 0);
    timer.setPeriod(50);
    EXPECT_EQ(timer.period(), 50);
}

TEST(PeriodTimer, LateTicksAreNotMadeUp)
{
    constexpr int period = 100;
    PeriodTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &PeriodTimer::tick, [&] { ++ticks; });
    timer.setPeriod(period);

    // The event loop is busy for 8 periods; afterwards at most one late tick comes at once, then
    // the ticks follow the period again. A timer that caught up would deliver 8 at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(8 * period));
    ASSERT_EQ(ticks, 0);
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(250);
    const qint64 waited = elapsed.elapsed();
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, waited / period + 2) << "waited " << waited << " ms";
}

}  // namespace
}  // namespace zaq
