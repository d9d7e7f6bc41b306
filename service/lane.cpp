#include "lane.h"

namespace zentavo::service {

Lane::Lane(const QString &name, int capacity) : m_context(new QObject), m_capacity(capacity)
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

Lane::~Lane()
{
    m_stopping = true;
    runAndWait([this] { m_storage.reset(); });
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

bool Lane::open(const std::function<bool(Storage &, QString *)> &opener, QString *error)
{
    bool opened = false;
    runAndWait([&] {
        m_storage = std::make_unique<Storage>();
        opened = opener(*m_storage, error);
    });
    return opened;
}

bool Lane::post(std::function<void()> job)
{
    if (m_queued.fetch_add(1) >= m_capacity) {
        m_queued.fetch_sub(1);
        return false;
    }
    QMetaObject::invokeMethod(
        m_context, [this, job = std::move(job)] {
            if (!m_stopping)
                job();
            m_queued.fetch_sub(1);
        },
        Qt::QueuedConnection);
    return true;
}

void Lane::runAndWait(const std::function<void()> &job)
{
    QMetaObject::invokeMethod(m_context, job, Qt::BlockingQueuedConnection);
}

} // namespace zentavo::service
