/*
 * Drives a MethodMessenger end to end against a fake host written to the C embedding interface.
 * Each test fills a RecordingHost, wraps its static handler with embedding::hostChannelHandler,
 * installs that under a channel name and calls invoke. The call runs through the wrapper into the
 * host, which records the argument and replies before it returns, so the result can be checked at
 * once. Two tables cover the conversions in each direction, and the remaining tests cover a
 * missing reply, a repeated one and a handler taken away.
 */
#include "core/embeddingchannels.h"

#include <QTest>

#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// A host handler as host/win32 writes one: it records what it was given and replies as told.
struct RecordingHost {
    std::string method;
    ZentavoValueType argumentType = ZENTAVO_VALUE_NULL;
    int boolean = 0;
    int64_t integer = 0;
    double real = 0;
    // Empty unless the argument was a string, so an empty string can be told from no string at
    // all.
    std::optional<std::string> text;
    int calls = 0;

    // What to reply: how many times (0: never), and with what.
    int replies = 1;
    // Zeroed to start with, so a test sets only the fields it cares about and the pointers it
    // leaves alone are null.
    ZentavoMethodReply reply {};

    // Static because the C interface takes a plain function pointer; the object comes back through
    // self, which must be the RecordingHost given to hostChannelHandler.
    static void handle(void *self, const char *method, const ZentavoValue *argument, ZentavoReplyFunction reply,
        void *replyContext)
    {
        auto *host = static_cast<RecordingHost *>(self);
        ++host->calls;
        host->method = method;
        host->argumentType = argument->type;
        // The number fields are copied whatever the type is, so a test may compare only the one
        // that argumentType selects.
        host->boolean = argument->boolean;
        host->integer = argument->integer;
        host->real = argument->real;
        // The string pointer is read only for a string argument, and its bytes are copied so that
        // the test can compare them after the call is over.
        host->text = argument->type == ZENTAVO_VALUE_STRING ? std::optional<std::string>(argument->string) : std::nullopt;
        for (int i = 0; i < host->replies; ++i)
            reply(replyContext, &host->reply);
    }
};

} // namespace

// What crosses between the application and a host that speaks the C embedding interface: every
// kind of argument as the host sees it, every kind of reply as the application sees it, and a
// host that answers wrongly (never, or twice).
class TestEmbeddingChannels : public QObject {
    Q_OBJECT

private slots:
    void argumentsReachTheHost_data();
    void argumentsReachTheHost();
    void repliesReachTheApplication_data();
    void repliesReachTheApplication();
    void hostThatDoesNotAnswer();
    void hostThatAnswersTwice();
    void removedHandlerIsMissing();
};

void TestEmbeddingChannels::argumentsReachTheHost_data()
{
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("type");
    // Holds the expected value for bool rows as well as int rows: true is expected as 1. In rows
    // of other types the number is filler and is not compared.
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<double>("real");
    QTest::addColumn<QString>("text");

    QTest::addRow("none") << QVariant() << int(ZENTAVO_VALUE_NULL) << 0LL << 0.0 << QString();
    QTest::addRow("null") << QVariant::fromValue(nullptr) << int(ZENTAVO_VALUE_NULL) << 0LL << 0.0 << QString();
    QTest::addRow("true") << QVariant(true) << int(ZENTAVO_VALUE_BOOL) << 1LL << 0.0 << QString();
    QTest::addRow("false") << QVariant(false) << int(ZENTAVO_VALUE_BOOL) << 0LL << 0.0 << QString();
    QTest::addRow("int") << QVariant(1) << int(ZENTAVO_VALUE_INT) << 1LL << 0.0 << QString();
    // Below the 32-bit minimum of -2147483648, so a conversion that narrowed to 32 bits would
    // change the value and fail here.
    QTest::addRow("negative 64-bit") << QVariant(qint64(-5'000'000'000LL)) << int(ZENTAVO_VALUE_INT)
                                     << -5'000'000'000LL << 0.0 << QString();
    // 18446744073709551615 does not fit int64_t, where a plain cast would give -1. The host must
    // see it as OTHER instead of a wrong number.
    QTest::addRow("unsigned beyond int64") << QVariant(quint64(std::numeric_limits<quint64>::max()))
                                           << int(ZENTAVO_VALUE_OTHER) << 0LL << 0.0 << QString();
    QTest::addRow("double") << QVariant(2.5) << int(ZENTAVO_VALUE_DOUBLE) << 0LL << 2.5 << QString();
    QTest::addRow("text") << QVariant(u"grüße ✓"_s) << int(ZENTAVO_VALUE_STRING) << 0LL << 0.0 << u"grüße ✓"_s;
    // An empty string must still arrive as a string, not as null. QString() compares equal to an
    // empty one, so the has_value check is what tells the two apart.
    QTest::addRow("empty text") << QVariant(QString(u""_s)) << int(ZENTAVO_VALUE_STRING) << 0LL << 0.0 << QString();
    QTest::addRow("list") << QVariant(QVariantList {true}) << int(ZENTAVO_VALUE_OTHER) << 0LL << 0.0 << QString();
    QTest::addRow("map") << QVariant(QVariantMap {{u"a"_s, 1}}) << int(ZENTAVO_VALUE_OTHER) << 0LL << 0.0 << QString();
}

void TestEmbeddingChannels::argumentsReachTheHost()
{
    QFETCH(QVariant, argument);
    QFETCH(int, type);
    QFETCH(qint64, integer);
    QFETCH(double, real);
    QFETCH(QString, text);

    // Passed to the handler by address, so it is declared before the messenger and outlives it.
    RecordingHost host;
    host.reply.kind = ZENTAVO_REPLY_SUCCESS;
    MethodMessenger messenger;
    messenger.setHandler(u"com.zentavo.app/window"_s, embedding::hostChannelHandler(&RecordingHost::handle, &host));
    const std::optional<MethodResult> result = messenger.invoke(u"com.zentavo.app/window"_s, u"setFullScreen"_s, argument);

    QVERIFY(result);
    QCOMPARE(host.calls, 1);
    QCOMPARE(host.method, std::string("setFullScreen"));
    QCOMPARE(int(host.argumentType), type);
    if (type == ZENTAVO_VALUE_BOOL)
        QCOMPARE(qint64(host.boolean), integer);
    if (type == ZENTAVO_VALUE_INT)
        QCOMPARE(qint64(host.integer), integer);
    if (type == ZENTAVO_VALUE_DOUBLE)
        QCOMPARE(host.real, real);
    QCOMPARE(host.text.has_value(), type == ZENTAVO_VALUE_STRING);
    // fromStdString decodes UTF-8, so the row with umlauts and a check mark passes only if the
    // host was given UTF-8 bytes.
    if (host.text)
        QCOMPARE(QString::fromStdString(*host.text), text);
}

void TestEmbeddingChannels::repliesReachTheApplication_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("valueType");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expectedKind");
    QTest::addColumn<QVariant>("expectedValue");

    const QByteArray id = QByteArray(64, 'a');
    QTest::addRow("success with text") << int(ZENTAVO_REPLY_SUCCESS) << int(ZENTAVO_VALUE_STRING) << id
                                       << int(MethodResult::Kind::success) << QVariant(QString::fromLatin1(id));
    QTest::addRow("success with null") << int(ZENTAVO_REPLY_SUCCESS) << int(ZENTAVO_VALUE_NULL) << QByteArray()
                                       << int(MethodResult::Kind::success) << QVariant();
    // Expects true because the test sets the reply's boolean to 1 in every row.
    QTest::addRow("success with bool") << int(ZENTAVO_REPLY_SUCCESS) << int(ZENTAVO_VALUE_BOOL) << QByteArray()
                                       << int(MethodResult::Kind::success) << QVariant(true);
    QTest::addRow("error") << int(ZENTAVO_REPLY_ERROR) << int(ZENTAVO_VALUE_NULL) << QByteArray()
                           << int(MethodResult::Kind::error) << QVariant();
    QTest::addRow("not implemented") << int(ZENTAVO_REPLY_NOT_IMPLEMENTED) << int(ZENTAVO_VALUE_NULL) << QByteArray()
                                     << int(MethodResult::Kind::notImplemented) << QVariant();
}

void TestEmbeddingChannels::repliesReachTheApplication()
{
    QFETCH(int, kind);
    QFETCH(int, valueType);
    QFETCH(QByteArray, text);
    QFETCH(int, expectedKind);
    QFETCH(QVariant, expectedValue);

    RecordingHost host;
    host.reply.kind = ZentavoReplyKind(kind);
    host.reply.value.type = ZentavoValueType(valueType);
    // The value and error fields are filled for every row, whatever its kind and type. The null
    // row thus also shows that the type decides what is read: a boolean of 1 and a string pointer
    // are present, yet the result must be an invalid QVariant.
    host.reply.value.boolean = 1;
    // Points into the fetched byte array, which stays alive and unchanged until the test ends.
    host.reply.value.string = text.constData();
    host.reply.error_code = "bad-args";
    host.reply.error_message = "Expected a bool.";
    MethodMessenger messenger;
    messenger.setHandler(u"com.zentavo.app/device"_s, embedding::hostChannelHandler(&RecordingHost::handle, &host));
    const std::optional<MethodResult> result = messenger.invoke(u"com.zentavo.app/device"_s, u"hardwareId"_s);

    // Must come before the dereferences below: invoke returns an empty optional when the channel
    // has no handler.
    QVERIFY(result);
    QCOMPARE(int(result->kind), expectedKind);
    QCOMPARE(result->value, expectedValue);
    if (result->kind == MethodResult::Kind::error) {
        QCOMPARE(result->code, u"bad-args"_s);
        QCOMPARE(result->message, u"Expected a bool."_s);
        QVERIFY(!result->details.isValid());
    }
}

// Silence from an installed host still gives a result, an error with the code no-reply, which
// keeps it distinct from the empty optional for a channel without a handler.
void TestEmbeddingChannels::hostThatDoesNotAnswer()
{
    RecordingHost host;
    host.replies = 0;
    MethodMessenger messenger;
    messenger.setHandler(u"com.zentavo.app/window"_s, embedding::hostChannelHandler(&RecordingHost::handle, &host));
    const std::optional<MethodResult> result = messenger.invoke(u"com.zentavo.app/window"_s, u"setFullScreen"_s, true);
    QVERIFY(result);
    QCOMPARE(result->kind, MethodResult::Kind::error);
    QCOMPARE(result->code, u"no-reply"_s);
}

void TestEmbeddingChannels::hostThatAnswersTwice()
{
    // The first reply counts; the strings of the second are never read as the first's.
    RecordingHost host;
    host.replies = 2;
    host.reply.kind = ZENTAVO_REPLY_SUCCESS;
    host.reply.value.type = ZENTAVO_VALUE_STRING;
    host.reply.value.string = "first";
    MethodMessenger messenger;
    messenger.setHandler(u"com.zentavo.app/device"_s, embedding::hostChannelHandler(&RecordingHost::handle, &host));
    const std::optional<MethodResult> result = messenger.invoke(u"com.zentavo.app/device"_s, u"hardwareId"_s);
    QVERIFY(result);
    QCOMPARE(result->kind, MethodResult::Kind::success);
    QCOMPARE(result->value.toString(), u"first"_s);
}

void TestEmbeddingChannels::removedHandlerIsMissing()
{
    RecordingHost host;
    MethodMessenger messenger;
    messenger.setHandler(u"com.zentavo.app/window"_s, embedding::hostChannelHandler(&RecordingHost::handle, &host));
    // Setting an empty MethodHandler takes the channel away. The invoke after it returns no
    // result, and the call count of 0 shows that the host was not reached.
    messenger.setHandler(u"com.zentavo.app/window"_s, MethodHandler());
    QVERIFY(!messenger.invoke(u"com.zentavo.app/window"_s, u"setFullScreen"_s, true));
    QCOMPARE(host.calls, 0);
}

QTEST_GUILESS_MAIN(TestEmbeddingChannels)
#include "tst_embeddingchannels.moc"
