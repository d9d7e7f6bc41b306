/*
 * Ties a C++ handler to a named engine channel: the constructor registers dispatch with this
 * object's address, and dispatch turns each call into a MethodReply and sends it back in C form
 * before returning.
 */
#include "methodchannel.h"

MethodChannel::MethodChannel(const ZentavoEmbeddingApi &api, ZentavoEngine *engine, std::string name, MethodHandler handler)
    : m_api(api), m_engine(engine), m_name(std::move(name)), m_handler(std::move(handler))
{
    // Comes after the members are set, as dispatch uses m_handler.
    m_api.set_channel_handler(m_engine, m_name.c_str(), &MethodChannel::dispatch, this);
}

MethodChannel::~MethodChannel()
{
    m_api.set_channel_handler(m_engine, m_name.c_str(), nullptr, nullptr);
}

void MethodChannel::dispatch(
    void *self, const char *method, const ZentavoValue *argument, ZentavoReplyFunction reply, void *replyContext)
{
    const ZentavoValue none {};
    const MethodReply answer
        = static_cast<MethodChannel *>(self)->m_handler(method ? method : "", argument ? *argument : none);
    ZentavoMethodReply raw {};
    raw.kind = answer.kind;
    if (answer.text) {
        raw.value.type = ZENTAVO_VALUE_STRING;
        raw.value.string = answer.text->c_str();
    }
    // The raw reply borrows its strings from answer, so they are gone once dispatch returns.
    raw.error_code = answer.code.c_str();
    raw.error_message = answer.message.c_str();
    reply(replyContext, &raw);
}
