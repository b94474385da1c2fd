/*
 * Opens real message boxes and checks their look, their results and what they block. The blocking
 * call returns only once its box is closed, so whatever should happen meanwhile is queued on the
 * event loop beforehand: a poll finds the box among the top level windows, inspects it and presses
 * a button. The other two kinds return at once and are checked directly, one for leaving other
 * windows usable and one for showing its boxes singly in order.
 */
#include "runtime/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

#include "runtime/period_timer.h"
#include "tests/support/wait.h"

namespace zaq {
namespace {

using test::waitFor;
using B = QMessageBox::StandardButton;

// Clicks through the window system, where modal boxes block input; QTest's widget overload would
// deliver the click directly to the widget.
void clickWindow(QWidget* topLevel)
{
    QTest::mouseClick(topLevel->windowHandle(), Qt::LeftButton, {}, topLevel->rect().center());
}

// Skips hidden boxes, since one that is closed but not yet deleted is still listed among the top
// level windows. Returns null when none is showing.
QMessageBox* findBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Runs `inspect` on the box as soon as it shows; `inspect` must close it.
void whenBoxShows(std::function<void(QMessageBox*)> inspect)
{
    // The function reschedules itself every 10 ms until a box shows, long after this call has
    // returned. Holding it through a shared pointer that it captures itself keeps it alive until
    // then. It has to be set up before the blocking call, which would otherwise wait with nobody
    // to close its box.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [inspect, poll] {
        if (QMessageBox* box = findBox()) {
            inspect(box);
        } else {
            QTimer::singleShot(10, *poll);
        }
    };
    QTimer::singleShot(0, *poll);
}

// The order is that of QMessageBox, which can vary with the platform's style, so callers expecting
// several buttons compare sorted lists.
std::vector<B> buttonsOf(const QMessageBox* box)
{
    std::vector<B> result;
    for (QAbstractButton* button : box->buttons()) {
        result.push_back(box->standardButton(button));
    }
    return result;
}

// One style value with the box it should give. Entries of buttons and codes belong together by
// index: pressing buttons[i] must return codes[i].
struct StyleCase {
    int style;
    QString title;          // null: none given
    QString expectedTitle;
    QMessageBox::Icon icon;
    std::vector<B> buttons;  // in the order Windows lays them out
    std::vector<int> codes;  // result of pressing each
    B defaultButton;
};

// A style is a sum as in the Windows MessageBox call: the low digit picks the buttons, 0x10 to
// 0x40 the icon, 0x100 and 0x200 the default button. So 0x100 | 4 gives Yes and No without icon
// and No as default. With 0x200 | 5 the third button would be the default, but there are two, so
// it falls back to Retry. Button set 7 is unknown and gives Ok alone. The results are one less
// than the Windows identifiers: Ok is 0, Cancel 1, Yes 5.
const std::vector<StyleCase>& styleCases()
{
    static const std::vector<StyleCase> cases = {
        {64, QString(), QStringLiteral("信息："), QMessageBox::Information, {B::Ok}, {0}, B::Ok},
        {0x10 | 1, QStringLiteral("标题"), QStringLiteral("标题"), QMessageBox::Critical, {B::Ok, B::Cancel}, {0, 1}, B::Ok},
        {0x20 | 3, QString(), QStringLiteral("信息："), QMessageBox::Question, {B::Yes, B::No, B::Cancel}, {5, 6, 1}, B::Yes},
        {0x30 | 2, QString(), QStringLiteral("信息："), QMessageBox::Warning, {B::Abort, B::Retry, B::Ignore}, {2, 3, 4}, B::Abort},
        {0x100 | 4, QString(), QStringLiteral("信息："), QMessageBox::NoIcon, {B::Yes, B::No}, {5, 6}, B::No},
        {0x200 | 5, QString(), QStringLiteral("信息："), QMessageBox::NoIcon, {B::Retry, B::Cancel}, {3, 1}, B::Retry},
        {0x40 | 7, QString(), QStringLiteral("信息："), QMessageBox::Information, {B::Ok}, {0}, B::Ok},
    };
    return cases;
}

TEST(MessageBox, ShowsTheStyleAndReportsTheButtonPressed)
{
    for (const StyleCase& c : styleCases()) {
        SCOPED_TRACE(c.style);
        // A box closes with its first click, so each button needs a box of its own.
        for (std::size_t pressed = 0; pressed < c.buttons.size(); ++pressed) {
            // The checks sit in a callback. Without this flag they could be skipped unnoticed if
            // the call returned without showing a box.
            bool inspected = false;
            whenBoxShows([&](QMessageBox* box) {
                inspected = true;
                EXPECT_EQ(box->windowTitle(), c.expectedTitle);
                EXPECT_EQ(box->text(), QStringLiteral("设置成功！"));
                EXPECT_EQ(box->icon(), c.icon);
                std::vector<B> shown = buttonsOf(box);
                std::vector<B> expected = c.buttons;
                std::sort(shown.begin(), shown.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(shown, expected);
                EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
                EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
                // Pressing the button ends the blocking call below. The references captured here
                // stay valid because that call does not return earlier.
                box->button(c.buttons[pressed])->click();
            });
            const int result = messageBox(QStringLiteral("设置成功！"), c.style, c.title);
            EXPECT_TRUE(inspected);
            EXPECT_EQ(result, c.codes[pressed]) << "button " << pressed;
        }
    }
}

// The recorder's settings box ("设置成功！") came out 133 pixels wide under openbox, its title cut
// to "信…": every box leaves room for its whole title beside the frame's buttons.
TEST(MessageBox, IsWideEnoughForItsTitle)
{
    // The null title covers the default caption, the other a title longer than the text, where the
    // width can no longer come from the text.
    for (const QString& title : {QString(), QStringLiteral("一个比正文长得多的标题，也要完整显示")}) {
        whenBoxShows([&](QMessageBox* box) {
            const int least = minimumBoxWidth(box->windowTitle(), box->font());
            // Measured in the box's own font, with at least 100 pixels beyond the title's text for
            // the frame's buttons.
            EXPECT_GE(least, QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 100);
            EXPECT_GE(box->width(), least) << box->windowTitle().toStdString();
            box->button(B::Ok)->click();
        });
        messageBox(QStringLiteral("设置成功！"), kInformationStyle, title);
    }
}

// Modality must stop input to the program's other windows but not its timers. The timer itself
// closes the box, so the test ends quickly only if ticks arrive during the blocking call.
TEST(MessageBox, BlocksTheProgramsWindowsWhileTimersTick)
{
    QPushButton other(QStringLiteral("other"));
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });

    PeriodTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &PeriodTimer::tick, [&] {
        // Equality makes this act once, on the third tick; the later ones only count.
        if (++ticks == 3) {
            if (QMessageBox* box = findBox()) {
                box->button(B::Ok)->click();
            }
        }
    });
    timer.setPeriod(20);
    // Ends the test even when no tick arrives while the box is open.
    whenBoxShows([](QMessageBox* box) { QTimer::singleShot(20000, box, [box] { box->button(B::Ok)->click(); }); });
    // Queued now and run by the box's own event loop, since the next statement does not return
    // until the box is closed.
    QTimer::singleShot(0, [&] { clickWindow(&other); });

    messageBox(QStringLiteral("text"), kInformationStyle);
    EXPECT_GE(ticks, 3) << "timer stood still while the box was open";
    EXPECT_EQ(clicks, 0) << "the other window took a click while the box was open";
}

TEST(MessageBox, NonBlockingBoxReturnsAtOnceAndGoesWhenClosed)
{
    QPushButton other(QStringLiteral("other"));
    other.show();
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });

    showMessageBox(QStringLiteral("已成功保存录像文件！"), kInformationStyle);
    // No event loop has run since the call, so the box must already be visible when it returns.
    // The QPointer turns null when the box is deleted, which the last check relies on.
    QPointer<QMessageBox> box = findBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
    EXPECT_EQ(box->text(), QStringLiteral("已成功保存录像文件！"));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(buttonsOf(box), std::vector<B>{B::Ok});

    clickWindow(&other);
    // The opposite of the blocking box: the same kind of click must get through while this one is
    // open.
    EXPECT_EQ(clicks, 1) << "the box blocked another window";

    box->button(B::Ok)->click();
    // Closing must delete the box and not just hide it, because no caller holds it.
    EXPECT_TRUE(waitFor([&] { return box.isNull(); }));
}

// Two boxes are requested together and the third later, while the queue is in use. At any time one
// is visible, and closing it brings up the next.
TEST(MessageBox, BoxesInTurnComeOneAfterAnotherInTheOrderShown)
{
    const std::vector<QString> texts{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")};
    showMessageBoxInTurn(texts[0], kInformationStyle);
    showMessageBoxInTurn(texts[1], kInformationStyle);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i == 1) {
            showMessageBoxInTurn(texts[2], kInformationStyle);  // shown while one is open: waits too
        }
        // Gives the next box in the queue its chance to appear, and would equally let a second one
        // show too early.
        QApplication::processEvents();
        std::vector<QMessageBox*> open;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) open.push_back(box);
        }
        // Counts all visible boxes, as findBox would stop at the first and miss an extra one.
        ASSERT_EQ(open.size(), 1u) << "box " << i + 1;
        EXPECT_EQ(open.front()->text(), texts[i]);
        const QPointer<QMessageBox> box(open.front());
        box->button(B::Ok)->click();
        // Waits for the deletion, so the next round starts with the closed box gone.
        EXPECT_TRUE(waitFor([&] { return box.isNull(); }));
    }
    // After the third box the queue is empty and nothing is shown again.
    EXPECT_EQ(findBox(), nullptr);
}

}  // namespace
}  // namespace zaq
