#include "ChildForm.h"

#include "EditorSupport.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>
#include <QScrollBar>

#include <algorithm>

ChildForm::ChildForm(QMdiArea* area)
    : QMdiSubWindow(nullptr, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_client(new QWidget)
{
    // The system menu would offer Close, Maximise and Resize.
    setSystemMenu(nullptr);
    m_client->setAutoFillBackground(true);
    setWidget(m_client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    area->addSubWindow(this);
}

void ChildForm::setClientSizeTwips(double width, double height)
{
    m_client->setFixedSize(zeb::px(width), zeb::px(height));
    adjustSize();
}

void ChildForm::setOuterSizeTwips(double width, double height)
{
    // The title bar and border take what the style gives them; the client gets the rest.
    ensurePolished();
    const QMargins frame = contentsMargins();
    m_client->setFixedSize(zeb::px(width) - frame.left() - frame.right(),
                           zeb::px(height) - frame.top() - frame.bottom());
    adjustSize();
}

void ChildForm::setTop(double twips)
{
    m_top = twips;
    move(x(), zeb::px(twips));
}

void ChildForm::setLeft(double twips)
{
    m_left = twips;
    move(zeb::px(twips), y());
}

void ChildForm::showForm()
{
    show();
}

void ChildForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void ChildForm::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on the title bar would maximise or shade the window.
    event->accept();
}

namespace {

// How far the view must scroll along one axis so that [first, last] lies within
// [low, high]; a span longer than the view shows its start.
int shiftInto(int first, int last, int low, int high)
{
    if (last > high)
        return std::min(last - high, first - low);
    if (first < low)
        return first - low;
    return 0;
}

} // namespace

void ChildForm::ensureVisible(const QRect& inClient)
{
    QMdiArea* area = mdiArea();
    if (area == nullptr || !isVisible())
        return;
    QWidget* view = area->viewport();
    auto scrollTo = [&](const QRect& target) {
        const int dx = shiftInto(target.left(), target.right(), 0, view->width() - 1);
        const int dy = shiftInto(target.top(), target.bottom(), 0, view->height() - 1);
        if (dx != 0)
            area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() + dx);
        if (dy != 0)
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + dy);
    };
    // The whole window first when it fits, then the word wins.
    if (width() <= view->width() && height() <= view->height())
        scrollTo(geometry());
    scrollTo(QRect(m_client->mapTo(view, inClient.topLeft()), inClient.size()));
}
