#pragma once

#include <QByteArrayView>

#include <functional>
#include <memory>

namespace zentavo {

// Undoes the Content-Encoding of a body as it streams by: identity, gzip or deflate (zlib
// format, or raw deflate from servers that send that instead). It knows when a compressed
// stream has reached its end, so a body cut short is never taken for a whole one.
class BodyDecoder {
public:
    enum class Kind { identity, gzip, deflate };
    using Sink = std::function<bool(QByteArrayView)>; // false: stop
    enum class Result { ok, corrupt, stopped };

    explicit BodyDecoder(Kind kind);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // Passes the decoded bytes of encoded to sink.
    Result decode(QByteArrayView encoded, const Sink &sink);
    // Whether the body so far is a whole one: an empty body, or a compressed stream that has
    // reached its end.
    [[nodiscard]] bool isComplete() const;

private:
    struct Inflater;
    Kind m_kind;
    bool m_hadInput = false;
    std::unique_ptr<Inflater> m_inflater;
};

} // namespace zentavo
