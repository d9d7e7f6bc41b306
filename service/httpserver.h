#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;
class QTimer;

namespace zentavo::service {

// One parsed request. Header names are lower case; the path is percent-decoded.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    QHostAddress peer;

    [[nodiscard]] QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    [[nodiscard]] QString queryValue(const QString &key) const;
    // Value of one cookie from the Cookie header, empty when absent.
    [[nodiscard]] QByteArray cookie(const QByteArray &name) const;
};

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }
    [[nodiscard]] QByteArray headerValue(const QByteArray &name) const;

    static HttpResponse text(int status, const QByteArray &contentType, const QByteArray &body);
    static HttpResponse redirect(const QByteArray &location);
};

// Reason phrase for a status code, "Unknown" for codes the service never sends.
QByteArray httpReasonPhrase(int status);

// Decodes application/x-www-form-urlencoded text ("+" is a space).
QUrlQuery parseFormEncoded(const QByteArray &text);

// A small HTTP/1.1 server on QTcpServer. It owns the whole socket so that oversized,
// truncated or malformed requests are refused before they are buffered, and every
// answer, including those, goes through one place. Runs on the thread it lives on.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    // Answers for requests the server refuses itself (bad syntax, too large); the
    // service turns them into JSON or HTML depending on the path.
    using ErrorHandler = std::function<HttpResponse(int status, const QString &path)>;

    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    static constexpr qint64 kMaxHeaderBytes = 16 * 1024;
    static constexpr int kIdleTimeoutMs = 30'000;

    explicit HttpServer(Handler handler, ErrorHandler errorHandler, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString errorString() const;

    // Per-socket parsing state, attached to the socket and deleted with it.
    struct Connection;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processBuffer(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, int status, const QString &path);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool headOnly);

    QTcpServer m_server;
    Handler m_handler;
    ErrorHandler m_errorHandler;
};

} // namespace zentavo::service
