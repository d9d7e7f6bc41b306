#pragma once

#include <QHash>
#include <QObject>

#include <curl/curl.h>

#include <functional>

class QSocketNotifier;
class QThread;
class QTimer;

namespace zentavo {

// The network thread and the libcurl multi handle that runs every transfer on it, driven by
// that thread's Qt event loop: libcurl's sockets are watched with QSocketNotifiers and its
// time-outs with a QTimer, so one thread serves any number of transfers without blocking.
// The thread starts on first use and stops when the application object is destroyed.
class CurlDriver : public QObject {
    Q_OBJECT

public:
    static CurlDriver &instance();

    // Runs function on the network thread. Callable from any thread.
    void post(std::function<void()> function);
    // Moves object (made on the calling thread, without parent) to the network thread.
    void adopt(QObject *object);

    // Network thread only. Adds a configured easy handle; onDone gets libcurl's result once the
    // transfer has ended and the handle is out of the multi handle again (called from the event
    // loop, never inside a libcurl callback). False: libcurl refused the handle.
    using DoneHandler = std::function<void(CURLcode)>;
    [[nodiscard]] bool add(CURL *easy, DoneHandler onDone);
    // Takes the handle out without calling its done handler.
    void remove(CURL *easy);

private:
    struct Watch;

    CurlDriver();
    ~CurlDriver() override;

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *driver, void *watch);
    static int onTimer(CURLM *multi, long timeoutMs, void *driver);
    void watch(curl_socket_t socket, int what, Watch *existing);
    void act(curl_socket_t socket, int events);
    void collectDone();
    static void shutDown();

    QThread *m_thread = nullptr;
    CURLM *m_multi = nullptr;
    QTimer *m_timer = nullptr;
    QHash<CURL *, DoneHandler> m_running;
};

} // namespace zentavo
