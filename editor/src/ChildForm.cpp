#include "ChildForm.h"

#include "EditorSupport.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMdiArea>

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
