// The service's HTTP request reader on arbitrary bytes, as they come off a connection. Fed
// all at once, byte by byte and in chunks of another size, it must make the same requests and
// the same refusal of them, and every request must carry exactly the body its length names.

#include "../service/http.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using zentavo::service::HttpRequestReader;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QStringList readInChunks(QByteArrayView stream, qsizetype chunkSize)
{
    HttpRequestReader reader;
    QStringList results;
    qsizetype appended = 0;
    for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
        const QByteArrayView chunk = stream.sliced(at, qMin(chunkSize, stream.size() - at));
        reader.append(chunk);
        appended += chunk.size();
        (void)reader.takeContinue();
        for (;;) {
            HttpRequestReader::Next next = reader.next();
            check(reader.pendingBytes() >= 0 && reader.pendingBytes() <= appended);
            if (next.kind == HttpRequestReader::Next::Kind::NeedMore)
                break;
            if (next.kind == HttpRequestReader::Next::Kind::Refusal) {
                // A refused connection stays refused.
                check(reader.next().kind == HttpRequestReader::Next::Kind::Refusal);
                results << QStringLiteral("refused %1 %2").arg(next.status).arg(next.path);
                return results;
            }
            const zentavo::service::HttpRequest &request = next.request;
            check(request.path.startsWith(u'/') || request.path.isEmpty());
            check(request.body.size() == request.header("content-length").toLongLong());
            check(request.body.size() <= HttpRequestReader::kMaxBodyBytes);
            QStringList headers;
            for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
                headers << QString::fromLatin1(it.key() + ": " + it.value());
            headers.sort();
            results << QStringLiteral("%1 %2 ?%3 [%4] %5 %6%7")
                           .arg(QString::fromLatin1(request.method), request.path, request.query.toString(),
                                headers.join(u'|'), QString::fromLatin1(request.body.toHex()),
                                next.keepAlive ? QStringLiteral("keep") : QStringLiteral("close"),
                                next.headOnly ? QStringLiteral(" head") : QString());
            (void)request.cookie("zentavo_session");
        }
    }
    return results;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView stream(reinterpret_cast<const char *>(data), qsizetype(size));
    if (stream.isEmpty())
        return 0;
    const QStringList whole = readInChunks(stream, stream.size());
    check(readInChunks(stream, 1) == whole);
    check(readInChunks(stream, qsizetype(size % 61) + 2) == whole);
    return 0;
}
