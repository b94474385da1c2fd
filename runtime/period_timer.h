#pragma once
// The timer control: a period in milliseconds. A period of 0 or less stops it; a positive one
// starts it, counting from the moment of the write; writing the period it already has changes
// nothing, so a running countdown is not restarted. Ticks never pile up and a late tick is not made
// up. User-interface thread only.
#include <QObject>

namespace zaq {

class PeriodTimer : public QObject {
    Q_OBJECT
public:
    explicit PeriodTimer(QObject* parent = nullptr);

    void setPeriod(int milliseconds);  // negative values are stored as 0
    int period() const;

signals:
    void tick();

private:
    void timerEvent(QTimerEvent* event) override;

    int period_ = 0;
    int timerId_ = 0;
};

}  // namespace zaq
