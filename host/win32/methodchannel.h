#pragma once

#include "core/engineembedding.h"

#include <functional>
#include <optional>
#include <string>

// What a channel handler of this host answers: success with null or a text, an error, or
// not implemented.
struct MethodReply {
    ZentavoReplyKind kind = ZENTAVO_REPLY_NOT_IMPLEMENTED;
    std::optional<std::string> text; // success; nothing = null
    std::string code; // error
    std::string message; // error

    static MethodReply success(std::optional<std::string> text = std::nullopt)
    {
        return {ZENTAVO_REPLY_SUCCESS, std::move(text), {}, {}};
    }
    static MethodReply error(std::string code, std::string message)
    {
        return {ZENTAVO_REPLY_ERROR, std::nullopt, std::move(code), std::move(message)};
    }
    static MethodReply notImplemented() { return {}; }
};

using MethodHandler = std::function<MethodReply(const std::string &method, const ZentavoValue &argument)>;

// One named channel on the engine's messenger. The handler is installed for as long as the
// object lives; destroying it removes the handler.
class MethodChannel {
public:
    MethodChannel(const ZentavoEmbeddingApi &api, ZentavoEngine *engine, std::string name, MethodHandler handler);
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

private:
    static void dispatch(void *self, const char *method, const ZentavoValue *argument, ZentavoReplyFunction reply,
        void *replyContext);

    const ZentavoEmbeddingApi &m_api;
    ZentavoEngine *m_engine;
    std::string m_name;
    MethodHandler m_handler;
};
