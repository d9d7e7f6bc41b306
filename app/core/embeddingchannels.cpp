/*
 * Translates channel calls between Qt values and the C structs of the embedding interface. For
 * each call, the handler built by hostChannelHandler() wraps the argument in an OutgoingValue,
 * calls the host's C function and waits for a reply made before that function returns. The reply
 * passes through resultFromHost() and fromHost(), which copy it into a MethodResult, so no host
 * pointer is kept after the call.
 */
#include "embeddingchannels.h"

#include <QMetaType>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace embedding {

OutgoingValue::OutgoingValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        m_value.type = ZENTAVO_VALUE_NULL;
        break;
    case QMetaType::Bool:
        m_value.type = ZENTAVO_VALUE_BOOL;
        m_value.boolean = value.toBool() ? 1 : 0;
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        m_value.type = ZENTAVO_VALUE_INT;
        m_value.integer = value.toLongLong();
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        // Above the signed range it is no integer the host can hold.
        const qulonglong number = value.toULongLong();
        // The largest signed value, 9223372036854775807, still goes out as an integer; one more
        // would turn negative in int64_t and is sent as ZENTAVO_VALUE_OTHER instead.
        if (number > qulonglong(std::numeric_limits<int64_t>::max())) {
            m_value.type = ZENTAVO_VALUE_OTHER;
        } else {
            m_value.type = ZENTAVO_VALUE_INT;
            m_value.integer = int64_t(number);
        }
        break;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        m_value.type = ZENTAVO_VALUE_DOUBLE;
        m_value.real = value.toDouble();
        break;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        // Held in a member because m_value.string only points into it: a local array would be gone
        // before the host reads the text.
        m_text = value.metaType().id() == QMetaType::QString ? value.toString().toUtf8() : value.toByteArray();
        m_value.type = ZENTAVO_VALUE_STRING;
        m_value.string = m_text.constData();
        break;
    default:
        m_value.type = ZENTAVO_VALUE_OTHER;
        break;
    }
}

QVariant fromHost(const ZentavoValue &value)
{
    switch (value.type) {
    case ZENTAVO_VALUE_BOOL:
        return QVariant(value.boolean != 0);
    case ZENTAVO_VALUE_INT:
        return QVariant(qint64(value.integer));
    case ZENTAVO_VALUE_DOUBLE:
        return QVariant(value.real);
    case ZENTAVO_VALUE_STRING:
        return value.string ? QVariant(QString::fromUtf8(value.string)) : QVariant();
    case ZENTAVO_VALUE_NULL:
    case ZENTAVO_VALUE_OTHER:
        break;
    }
    return {};
}

// A null code or message becomes an empty string. A kind outside the enumerators is treated as not
// implemented.
MethodResult resultFromHost(const ZentavoMethodReply &reply)
{
    switch (reply.kind) {
    case ZENTAVO_REPLY_SUCCESS:
        return MethodResult::success(fromHost(reply.value));
    case ZENTAVO_REPLY_ERROR:
        return MethodResult::error(QString::fromUtf8(reply.error_code ? reply.error_code : ""),
            QString::fromUtf8(reply.error_message ? reply.error_message : ""), fromHost(reply.error_details));
    case ZENTAVO_REPLY_NOT_IMPLEMENTED:
        break;
    }
    return MethodResult::notImplemented();
}

// The returned handler keeps userData as a bare pointer, so whatever it points to must outlive the
// handler. The name, the value and the answer are locals of one call, so a reply made after the
// host's function returns would write to a dead slot.
MethodHandler hostChannelHandler(ZentavoChannelHandler handler, void *userData)
{
    return [handler, userData](const QString &method, const QVariant &argument) {
        std::optional<MethodResult> answer;
        const QByteArray name = method.toUtf8();
        const OutgoingValue value(argument);
        handler(
            userData, name.constData(), &value.value(),
            [](void *context, const ZentavoMethodReply *reply) {
                auto *slot = static_cast<std::optional<MethodResult> *>(context);
                // The first reply wins. A null reply leaves the slot empty, which ends as
                // "no-reply" unless a real one follows.
                if (!slot->has_value() && reply)
                    *slot = resultFromHost(*reply);
            },
            &answer);
        if (!answer)
            return MethodResult::error(u"no-reply"_s, u"The host did not answer."_s);
        return *answer;
    };
}

} // namespace embedding
