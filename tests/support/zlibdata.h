#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

namespace testsupport {

// data compressed by zlib in one go: windowBits 16 + MAX_WBITS gives gzip, MAX_WBITS the zlib
// format, -MAX_WBITS raw deflate. Empty when zlib fails. Header-only, for the fuzz harnesses too.
inline QByteArray zlibCompressed(QByteArrayView data, int windowBits)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = ::deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

} // namespace testsupport
