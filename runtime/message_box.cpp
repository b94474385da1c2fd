#include "runtime/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <array>
#include <deque>
#include <memory>

namespace zaq {
namespace {

struct ButtonSet {
    std::array<QMessageBox::StandardButton, 3> buttons;
    int count;
};

ButtonSet buttonsForStyle(int style)
{
    using B = QMessageBox;
    switch (style & 0xF) {
    case 1: return {{B::Ok, B::Cancel}, 2};
    case 2: return {{B::Abort, B::Retry, B::Ignore}, 3};
    case 3: return {{B::Yes, B::No, B::Cancel}, 3};
    case 4: return {{B::Yes, B::No}, 2};
    case 5: return {{B::Retry, B::Cancel}, 2};
    default: return {{B::Ok}, 1};
    }
}

QMessageBox::Icon iconForStyle(int style)
{
    switch (style & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int resultCode(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Cancel: return 1;
    case QMessageBox::Abort: return 2;
    case QMessageBox::Retry: return 3;
    case QMessageBox::Ignore: return 4;
    case QMessageBox::Yes: return 5;
    case QMessageBox::No: return 6;
    default: return 0;
    }
}

QMessageBox* makeBox(const QString& text, int style, const QString& title)
{
    auto* box = new QMessageBox(iconForStyle(style), title.isNull() ? QStringLiteral("信息：") : title, text);
    const ButtonSet set = buttonsForStyle(style);
    for (int i = 0; i < set.count; ++i) {
        box->addButton(set.buttons[i]);
    }
    const int defaultIndex = (style >> 8) & 0xF;
    box->setDefaultButton(set.buttons[defaultIndex < set.count ? defaultIndex : 0]);
    // Qt sizes a box by its text and buttons alone; a short text gave a box so narrow that the
    // window manager cut the title beside its frame buttons ("信…"). A row of the title's width
    // plus room for those buttons keeps the whole title in sight.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(minimumBoxWidth(box->windowTitle(), box->font()), 0),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

struct BoxInTurn {
    QString text;
    int style;
    QString title;
};

// The boxes waiting for their turn, and the one showing.
std::deque<BoxInTurn>& boxesInTurn()
{
    static std::deque<BoxInTurn> boxes;
    return boxes;
}
QPointer<QMessageBox>& boxShowingInTurn()
{
    static QPointer<QMessageBox> box;
    return box;
}

void showNextBoxInTurn()
{
    if (boxShowingInTurn() || boxesInTurn().empty()) {
        return;
    }
    const BoxInTurn next = boxesInTurn().front();
    boxesInTurn().pop_front();
    QMessageBox* box = makeBox(next.text, next.style, next.title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    boxShowingInTurn() = box;
    QObject::connect(box, &QDialog::finished, [] {
        boxShowingInTurn() = nullptr;
        showNextBoxInTurn();
    });
    box->open();
}

}  // namespace

int messageBox(const QString& text, int style, const QString& title)
{
    const std::unique_ptr<QMessageBox> box(makeBox(text, style, title));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    // Closed without a button (Escape where there is no cancel button): no button, result 0.
    return resultCode(box->standardButton(box->clickedButton()));
}

void showMessageBox(const QString& text, int style, const QString& title)
{
    QMessageBox* box = makeBox(text, style, title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void showMessageBoxInTurn(const QString& text, int style, const QString& title)
{
    boxesInTurn().push_back({text, style, title});
    showNextBoxInTurn();
}

int minimumBoxWidth(const QString& title, const QFont& font)
{
    // Title bar fonts are often bold and larger; the frame holds an icon and up to three buttons.
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) * 3 / 2 + 8 * metrics.height();
}

}  // namespace zaq
