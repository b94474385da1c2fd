#include "runtime/period_timer.h"

#include <QTimerEvent>

namespace zaq {

PeriodTimer::PeriodTimer(QObject* parent) : QObject(parent) {}

void PeriodTimer::setPeriod(int milliseconds)
{
    const int period = milliseconds > 0 ? milliseconds : 0;
    if (period == period_) {
        return;  // the running countdown goes on undisturbed
    }
    if (timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    period_ = period;
    if (period_ > 0) {
        // A precise timer keeps the period to the millisecond (a coarse one may drift by 5%). When
        // a tick comes more than a period late, Qt schedules the next one a whole period after it,
        // so missed ticks are dropped rather than delivered in a burst.
        timerId_ = startTimer(period_, Qt::PreciseTimer);
    }
}

int PeriodTimer::period() const
{
    return period_;
}

void PeriodTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timerId_) {
        emit tick();
    }
}

}  // namespace zaq
