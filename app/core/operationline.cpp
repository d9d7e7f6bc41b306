#include "operationline.h"

OperationLine::OperationLine() : m_last(std::make_shared<Completion>())
{
    m_last->complete();
}

OperationLine::Place OperationLine::join()
{
    auto done = std::make_shared<Completion>();
    return Place(done, std::exchange(m_last, done));
}

OperationLine::Place::~Place()
{
    if (!m_done)
        return; // moved from
    Completion *done = m_done.get();
    QMetaObject::invokeMethod(
        done, [done = std::move(m_done)] { done->complete(); }, Qt::QueuedConnection);
}
