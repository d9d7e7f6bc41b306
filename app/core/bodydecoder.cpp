/*
 * Decodes a body chunk by chunk through zlib, handing compressed content to the sink in pieces of
 * at most 64 KiB; identity bodies go straight through. The zlib state survives between decode()
 * calls, so chunks must arrive in stream order. Corrupt data or a refusal by the sink ends the
 * call early, and isComplete() tells after the last chunk whether the compressed stream reached
 * its end.
 */
#include "bodydecoder.h"

#include <QByteArray>

#include <zlib.h>

namespace zentavo {

namespace {
constexpr qsizetype kOutputBytes = 64 * 1024;
}

struct BodyDecoder::Inflater {
    z_stream stream {};
    // Whether stream holds zlib's memory; inflateEnd() may run only then.
    bool ready = false;
    bool ended = false;
    bool producedOutput = false;
    bool triedRaw = false;

    explicit Inflater(int windowBits) { ready = inflateInit2(&stream, windowBits) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    void restart(int windowBits)
    {
        if (ready)
            inflateEnd(&stream);
        stream = {};
        ready = inflateInit2(&stream, windowBits) == Z_OK;
    }
};

BodyDecoder::BodyDecoder(Kind kind) : m_kind(kind)
{
    // With MAX_WBITS at 15, gzip gets 31, which makes zlib expect a gzip header, and deflate gets
    // 15 for a zlib header.
    if (m_kind != Kind::identity)
        m_inflater = std::make_unique<Inflater>(m_kind == Kind::gzip ? 16 + MAX_WBITS : MAX_WBITS);
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::isComplete() const
{
    return m_kind == Kind::identity || !m_hadInput || m_inflater->ended;
}

BodyDecoder::Result BodyDecoder::decode(QByteArrayView encoded, const Sink &sink)
{
    if (encoded.isEmpty())
        return Result::ok;
    m_hadInput = true;
    if (m_kind == Kind::identity)
        return sink(encoded) ? Result::ok : Result::stopped;
    Inflater &z = *m_inflater;
    if (!z.ready)
        return Result::corrupt;
    QByteArray output(kOutputBytes, Qt::Uninitialized);
    z.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(encoded.data()));
    z.stream.avail_in = uInt(encoded.size());
    while (z.stream.avail_in > 0 && !z.ended) {
        z.stream.next_out = reinterpret_cast<Bytef *>(output.data());
        z.stream.avail_out = uInt(output.size());
        const int result = inflate(&z.stream, Z_NO_FLUSH);
        if (result == Z_DATA_ERROR && m_kind == Kind::deflate && !z.producedOutput && !z.triedRaw) {
            // "deflate" without its zlib wrapper: start over as raw deflate.
            z.triedRaw = true;
            z.restart(-MAX_WBITS);
            if (!z.ready)
                return Result::corrupt;
            // restart() zeroed the stream, so the input has to be set again, from the start of
            // this chunk.
            z.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(encoded.data()));
            z.stream.avail_in = uInt(encoded.size());
            continue;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return Result::corrupt;
        // With 65,000 of the 65,536 bytes still free, 536 were produced.
        const qsizetype produced = output.size() - qsizetype(z.stream.avail_out);
        if (produced > 0) {
            z.producedOutput = true;
            if (!sink(QByteArrayView(output.constData(), produced)))
                return Result::stopped;
        }
        if (result == Z_STREAM_END) {
            // gzip allows several members one after another.
            const bool anotherMember = m_kind == Kind::gzip && z.stream.avail_in >= 2 && z.stream.next_in[0] == 0x1f
                && z.stream.next_in[1] == 0x8b;
            // inflateReset() keeps the input position, so the loop goes on with the next member;
            // otherwise the bytes after the end are ignored.
            if (anotherMember)
                inflateReset(&z.stream);
            else
                z.ended = true;
        } else if (result == Z_BUF_ERROR && produced == 0) {
            break; // needs more input
        }
    }
    return Result::ok;
}

} // namespace zentavo
