/*
 * Runs libcurl's multi interface on one dedicated thread, driven by that thread's Qt event loop.
 * libcurl names the sockets and the time-out it cares about through onSocket() and onTimer(); the
 * notifiers and the timer then call act(), which lets libcurl work and passes finished transfers
 * to their handlers. The multi handle and the map of running transfers have no lock, so add() and
 * remove() belong on the driver thread, which post() reaches. Shutdown is tied to the end of the
 * application object.
 */
#include "curldriver.h"

#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <limits>

namespace zentavo {

namespace {
// Separate from the static in instance() so that shutDown() can clear it and a second call does
// nothing.
CurlDriver *g_driver = nullptr;
}

// The notifiers of one socket libcurl asked to watch.
struct CurlDriver::Watch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

CurlDriver &CurlDriver::instance()
{
    static CurlDriver *const driver = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_driver = new CurlDriver;
        qAddPostRoutine(&CurlDriver::shutDown);
        return g_driver;
    }();
    return *driver;
}

CurlDriver::CurlDriver()
{
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    // As a child, the timer moves to the new thread together with the driver.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("zentavo-http"));
    moveToThread(m_thread);
    m_thread->start();
}

CurlDriver::~CurlDriver()
{
    delete m_thread;
}

void CurlDriver::shutDown()
{
    CurlDriver *const driver = g_driver;
    if (!driver)
        return;
    g_driver = nullptr;
    // Transfers still running are dropped with their handles; nobody waits for them any more.
    QMetaObject::invokeMethod(
        driver,
        [driver] {
            driver->m_timer->stop();
            const QObjectList owned = driver->children();
            for (QObject *child : owned) {
                // The timer and the notifiers stay, because removing handles below can still call
                // onTimer() and onSocket(); the other children go while the multi handle still
                // exists.
                if (child != driver->m_timer && !qobject_cast<QSocketNotifier *>(child))
                    delete child;
            }
            for (auto it = driver->m_running.cbegin(); it != driver->m_running.cend(); ++it)
                curl_multi_remove_handle(driver->m_multi, it.key());
            driver->m_running.clear();
            curl_multi_cleanup(driver->m_multi);
            driver->m_multi = nullptr;
        },
        Qt::BlockingQueuedConnection);
    driver->m_thread->quit();
    // The thread must have ended before the driver's destructor deletes it.
    driver->m_thread->wait();
    delete driver;
    curl_global_cleanup();
}

void CurlDriver::post(std::function<void()> function)
{
    // Queued even when called on the driver thread, so function never runs inside the caller's
    // stack.
    QMetaObject::invokeMethod(this, std::move(function), Qt::QueuedConnection);
}

void CurlDriver::adopt(QObject *object)
{
    // Qt requires this call to come from the object's current thread, and the object to have no
    // parent.
    object->moveToThread(m_thread);
}

bool CurlDriver::add(CURL *easy, DoneHandler onDone)
{
    if (!m_multi || curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_running.insert(easy, std::move(onDone));
    return true;
}

void CurlDriver::remove(CURL *easy)
{
    // The handler is dropped without being called; a handle that is unknown or already finished is
    // left alone.
    if (m_running.remove(easy))
        curl_multi_remove_handle(m_multi, easy);
}

int CurlDriver::onSocket(CURL *, curl_socket_t socket, int what, void *driver, void *watch)
{
    static_cast<CurlDriver *>(driver)->watch(socket, what, static_cast<Watch *>(watch));
    return 0;
}

int CurlDriver::onTimer(CURLM *, long timeoutMs, void *driver)
{
    // libcurl must not be called back from inside its own callback: the timer fires from the
    // event loop, at once for a zero time-out.
    QTimer *timer = static_cast<CurlDriver *>(driver)->m_timer;
    // libcurl passes -1 to cancel the time-out; long values are capped at the int range that
    // QTimer takes here.
    if (timeoutMs < 0)
        timer->stop();
    else
        timer->start(int(std::min<long>(timeoutMs, std::numeric_limits<int>::max())));
    return 0;
}

void CurlDriver::watch(curl_socket_t socket, int what, Watch *existing)
{
    if (what == CURL_POLL_REMOVE) {
        if (existing) {
            // Possibly inside this very notifier's signal: disable now, delete from the loop.
            for (QSocketNotifier *notifier : {existing->read, existing->write}) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
            delete existing;
        }
        return;
    }
    Watch *watch = existing;
    if (!watch) {
        watch = new Watch;
        watch->read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        watch->write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        connect(watch->read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(watch->write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
        // libcurl hands this pointer back as existing the next time it reports the socket.
        curl_multi_assign(m_multi, socket, watch);
    }
    watch->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void CurlDriver::act(curl_socket_t socket, int events)
{
    if (!m_multi)
        return;
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    collectDone();
}

void CurlDriver::collectDone()
{
    // Results are copied out first, because a message does not survive curl_multi_remove_handle().
    QList<std::pair<CURL *, CURLcode>> done;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            done.append({message->easy_handle, message->data.result});
    }
    // A handler may start or stop other transfers; each handle is looked up again.
    for (const auto &[easy, result] : std::as_const(done)) {
        // Taking the entry out first lets the handler add the same handle again; a handle that an
        // earlier handler removed has no entry and is skipped.
        const DoneHandler handler = m_running.take(easy);
        if (!handler)
            continue;
        curl_multi_remove_handle(m_multi, easy);
        handler(result);
    }
}

} // namespace zentavo
