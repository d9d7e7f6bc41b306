#pragma once

// The native request channels of a host that speaks the plain C embedding interface
// (engineembedding.h): its handlers, seen from the application as MethodMessenger handlers.
// Values cross by copy in both directions; nothing the host hands over is kept past its call.

#include "engineembedding.h"
#include "methodchannel.h"

#include <QByteArray>
#include <QVariant>

namespace embedding {

// A QVariant as the host sees it. Strings are held here, as UTF-8, for as long as the value
// lives; lists, maps and anything else arrive as ZENTAVO_VALUE_OTHER.
class OutgoingValue {
public:
    explicit OutgoingValue(const QVariant &value);
    OutgoingValue(const OutgoingValue &) = delete;
    OutgoingValue &operator=(const OutgoingValue &) = delete;

    [[nodiscard]] const ZentavoValue &value() const { return m_value; }

private:
    QByteArray m_text;
    ZentavoValue m_value {};
};

// A value the host gave, as a QVariant (null and "other" become an invalid QVariant).
[[nodiscard]] QVariant fromHost(const ZentavoValue &value);

// The host's reply, copied during the reply call.
[[nodiscard]] MethodResult resultFromHost(const ZentavoMethodReply &reply);

// A MethodMessenger handler that hands each call to the host's C handler and turns its reply
// into a MethodResult. A handler that does not reply answers the error "no-reply"; a second
// reply to the same call is ignored.
[[nodiscard]] MethodHandler hostChannelHandler(ZentavoChannelHandler handler, void *userData);

} // namespace embedding
