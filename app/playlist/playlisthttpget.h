#pragma once

#include "core/bodydecoder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

namespace zentavo {

// One GET over HTTP/1.1 (or HTTPS) whose body is handed on piece by piece as it arrives, for
// downloads too large to hold in memory.
//
// It sends the request line, Host and exactly the headers it is given. It follows redirects as a
// browser does (301, 302, 303, 307, 308, never from https to http, at most maxRedirects hops),
// decodes gzip and deflate bodies, and reads every framing (length, chunked, until the
// connection closes). A body cut short -- shorter than its length, without its last chunk, or
// a compressed stream without its end -- is an error, never a short success.
//
// Qt's QNetworkAccessManager is not used here: in Qt 6.4 it ends a chunked or compressed body
// that a connection reset cuts short as if it were complete, and it adds request headers of
// its own.
//
// Lives on the thread that starts it; the handlers run there, inside socket signals.
class PlaylistHttpGet : public QObject {
    Q_OBJECT

public:
    using Header = std::pair<QByteArray, QByteArray>;
    // Answer an error text to end the transfer with it, nothing to go on.
    using StatusHandler = std::function<std::optional<QString>(int status)>;
    using BodyHandler = std::function<std::optional<QString>(QByteArrayView piece)>;

    struct Timings {
        std::chrono::milliseconds response; // per hop, from connecting to the end of the headers
        std::chrono::milliseconds inactivity; // between two pieces of the body
    };

    PlaylistHttpGet(QUrl url, QList<Header> headers, Timings timings, int maxRedirects, QObject *parent = nullptr);
    ~PlaylistHttpGet() override;

    // Called once with the final status (after redirects), before any body piece.
    void setStatusHandler(StatusHandler handler) { m_onStatus = std::move(handler); }
    void setBodyHandler(BodyHandler handler) { m_onBody = std::move(handler); }

    void start();
    // Ends the transfer now with error (unless it has already ended).
    void abort(const QString &error);

    [[nodiscard]] bool isFinished() const { return m_state == State::finished; }
    // Once finished: the error that ended the transfer, or nothing after a complete body.
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }

    // Texts of the transfer's own failures (others come from the socket, as Qt words them).
    static QString cutShortMessage();
    static QString noResponseMessage();
    static QString stalledMessage();
    static QString invalidResponseMessage();

signals:
    void finished();

private:
    enum class State { idle, awaitingHead, readingBody, finished };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkState { size, data, dataEnd, trailer };

    void connectHop();
    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    bool takeHead(); // false: more bytes needed
    void beginBody(int status, const QList<Header> &headers);
    void takeBody(QByteArray bytes);
    bool deliver(QByteArrayView encoded);
    void endOfBody();
    void finish(std::optional<QString> error);
    void closeSocket();

    QUrl m_url;
    QList<Header> m_headers;
    Timings m_timings;
    int m_redirectsLeft;
    StatusHandler m_onStatus;
    BodyHandler m_onBody;

    QPointer<QTcpSocket> m_socket;
    QTimer m_responseTimer;
    QTimer m_inactivityTimer;
    State m_state = State::idle;
    std::optional<QString> m_error;
    QByteArray m_buffer; // received and not yet taken
    bool m_remoteReset = false;

    Framing m_framing = Framing::none;
    qint64 m_remaining = 0; // of the length, or of the current chunk
    ChunkState m_chunkState = ChunkState::size;
    std::unique_ptr<BodyDecoder> m_decoder;
};

} // namespace zentavo
