/*
 * Reads a guide file piece by piece and hands the finished channels and programmes to the handler,
 * on the caller's thread. The first two bytes decide the path: plain pieces go straight to
 * PushParser, while gzip data is inflated on a second thread and reaches the parser through
 * PieceQueue. libxml2 calls back into small free functions that pass the events to Reader, which
 * tracks the nesting depth, gathers the text of one element at a time and calls the handler at its
 * end tag. PushParser and Reader share the context and the reason for stopping.
 */
#include "xmltvreader.h"

#include <QFile>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace zentavo {

namespace {

// Both sizes are 262144 bytes. They must stay within int and uInt, because feed() and
// inflateFile() cast piece sizes to those types for libxml2 and zlib.
constexpr qsizetype kReadPieceBytes = 256 * 1024;
constexpr qsizetype kInflatedPieceBytes = 256 * 1024;

bool isNamed(const xmlChar *name, const char *expected)
{
    return std::strcmp(reinterpret_cast<const char *>(name), expected) == 0;
}

QByteArrayView text(const xmlChar *start, const xmlChar *end)
{
    // SAX2 gives an attribute value as a start and an end pointer, with no terminating zero, and
    // the view is good only during the callback.
    return {reinterpret_cast<const char *>(start), end - start};
}

// The SAX state: where in the document the parser is and the element being collected.
class Reader {
public:
    explicit Reader(XmltvHandler &handler) : m_handler(handler) { }

    xmlParserCtxtPtr context = nullptr;
    QString fault; // why the reading stopped
    QString lastError; // libxml2's last complaint

    void stop(const QString &why)
    {
        // The first reason is kept, since later ones may only be consequences of it.
        if (fault.isEmpty())
            fault = why;
        xmlStopParser(context);
    }

    void startElement(const xmlChar *name, int attributeCount, const xmlChar **attributes)
    {
        // The root has depth 1, a channel or programme depth 2 and its texts depth 3, so a title
        // is reached by counting 1, 2, 3. endElement() counts back down.
        ++m_depth;
        if (m_depth == 1) {
            if (!isNamed(name, "tv"))
                stop(QStringLiteral("not an XMLTV guide (its root element is <%1>)")
                         .arg(QString::fromUtf8(reinterpret_cast<const char *>(name))));
            return;
        }
        if (m_depth == 2) {
            m_element = isNamed(name, "channel") ? Element::channel
                : isNamed(name, "programme")     ? Element::programme
                                                 : Element::other;
            if (m_element == Element::other)
                return;
            // Emptied, not released: the next element reuses the memory.
            for (QByteArray *field : {&m_channelId, &m_start, &m_stop, &m_title, &m_description})
                field->resize(0);
            m_hasTitle = m_hasDescription = false;
            m_names.clear();
            m_categories.clear();
            // Quintuples of local name, prefix, URI, value start, value end.
            for (int i = 0; i < attributeCount; ++i) {
                // Attribute 1, for example, starts at index 5, and its value runs from the pointer
                // at index 8 up to the one at index 9.
                const xmlChar **attribute = attributes + 5 * i;
                const QByteArrayView value = text(attribute[3], attribute[4]);
                // A channel carries its own id, and a programme names its channel in another
                // attribute; both land in m_channelId.
                if (isNamed(attribute[0], m_element == Element::channel ? "id" : "channel"))
                    m_channelId.append(value);
                else if (m_element == Element::programme && isNamed(attribute[0], "start"))
                    m_start.append(value);
                else if (m_element == Element::programme && isNamed(attribute[0], "stop"))
                    m_stop.append(value);
            }
            return;
        }
        // A start tag at depth 3 or deeper ends the current field. A title holding "A", then a
        // nested element with "B", then "C" therefore yields "A": nothing sets m_field again until
        // the next child at depth 3.
        m_field = nullptr;
        if (m_depth != 3)
            return;
        if (m_element == Element::channel && isNamed(name, "display-name")) {
            // The pointer into the list stays good while text arrives, because the list grows only
            // at a later start tag, which sets m_field anew. Past the limit m_field stays null and
            // the text is dropped.
            if (m_names.size() < kMaxXmltvDisplayNames)
                m_field = &m_names.emplace_back();
        } else if (m_element == Element::programme) {
            // A flag is used instead of testing for empty text, so a first title without text
            // still keeps a later one from taking its place.
            if (isNamed(name, "title") && !m_hasTitle) {
                m_field = &m_title;
                m_hasTitle = true;
            } else if (isNamed(name, "desc") && !m_hasDescription) {
                m_field = &m_description;
                m_hasDescription = true;
            } else if (isNamed(name, "category") && m_categories.size() < kMaxXmltvCategories) {
                m_field = &m_categories.emplace_back();
            }
        }
        // The limit matters only while m_field is set; characters() returns before using it
        // otherwise.
        m_fieldLimit = m_field == &m_description ? kMaxXmltvDescriptionBytes : kMaxXmltvNameBytes;
    }

    void endElement()
    {
        // Without this, the white space between two children would be added to the field just
        // closed.
        if (m_depth == 3)
            m_field = nullptr;
        if (m_depth == 2 && m_element != Element::other) {
            if (m_element == Element::channel) {
                for (QByteArray &name : m_names)
                    name = name.trimmed();
                m_handler.channel({m_channelId, m_names});
            } else {
                for (QByteArray &category : m_categories)
                    category = category.trimmed();
                // The trimmed copies live until this call returns, and the other views point at
                // members that the next element overwrites, so a handler must copy what it wants
                // to keep.
                m_handler.programme({m_channelId, m_start, m_stop, m_title.trimmed(), m_description.trimmed(),
                                     m_categories});
            }
            m_element = Element::other;
        }
        --m_depth;
    }

    void characters(const xmlChar *bytes, int length)
    {
        if (!m_field)
            return;
        // The parser may deliver one text in several calls, so each call appends. With 1000 of
        // 1024 bytes held, a call bringing 50 bytes adds 24, and later calls add nothing.
        const qsizetype room = m_fieldLimit - m_field->size();
        if (room > 0)
            m_field->append(reinterpret_cast<const char *>(bytes), qMin<qsizetype>(length, room));
    }

private:
    enum class Element { other, channel, programme };

    XmltvHandler &m_handler;
    int m_depth = 0;
    Element m_element = Element::other;
    QByteArray m_channelId, m_start, m_stop, m_title, m_description;
    bool m_hasTitle = false, m_hasDescription = false;
    QList<QByteArray> m_names, m_categories;
    // Where characters() appends; null means that the text is dropped. It points at a member of
    // this object or at the last element of one of its lists.
    QByteArray *m_field = nullptr;
    qsizetype m_fieldLimit = 0;
};

Reader &readerOf(void *context)
{
    // The pointer is the user data that feed() gave to xmlCreatePushParserCtxt, which libxml2
    // passes to every callback.
    return *static_cast<Reader *>(context);
}

void onStartElement(void *context, const xmlChar *name, const xmlChar *, const xmlChar *, int, const xmlChar **,
                    int attributeCount, int, const xmlChar **attributes)
{
    readerOf(context).startElement(name, attributeCount, attributes);
}

void onEndElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    readerOf(context).endElement();
}

void onCharacters(void *context, const xmlChar *bytes, int length)
{
    readerOf(context).characters(bytes, length);
}

// Only the five predefined entities exist; declared ones are refused below.
xmlEntityPtr onGetEntity(void *, const xmlChar *name)
{
    return xmlGetPredefinedEntity(name);
}

void onEntityDeclaration(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    readerOf(context).stop(QStringLiteral("the guide declares entities, which are refused"));
}

void onError(void *context, xmlErrorPtr error)
{
    // Warnings are left out. A later error overwrites an earlier one, so lastError holds the most
    // recent.
    if (error->level >= XML_ERR_ERROR)
        readerOf(context).lastError = QStringLiteral("XML error at line %1: %2")
                                          .arg(error->line)
                                          .arg(QString::fromUtf8(error->message).trimmed());
}

xmlSAXHandler saxHandler()
{
    // Callbacks left null are skipped by libxml2, so no document tree is built and comments go
    // unnoticed.
    xmlSAXHandler handler {};
    // libxml2 calls the namespace-aware element callbacks and serror only when this mark is set.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.cdataBlock = onCharacters;
    handler.getEntity = onGetEntity;
    handler.entityDecl = onEntityDeclaration;
    handler.serror = onError;
    return handler;
}

struct ContextDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};

// Feeds decoded bytes to the push parser, which is created with the first piece (it detects
// the encoding from it).
class PushParser {
public:
    explicit PushParser(Reader &reader) : m_reader(reader) { }

    // False once the parser stopped (the reader says why).
    bool feed(const char *bytes, qsizetype size, bool last)
    {
        if (!m_context) {
            static xmlSAXHandler handler = saxHandler();
            m_context.reset(xmlCreatePushParserCtxt(&handler, &m_reader, bytes, int(size), nullptr));
            if (!m_context) {
                m_reader.fault = QStringLiteral("the XML parser could not start");
                return false;
            }
            // This must come before the first xmlParseChunk, whose callbacks may call stop(),
            // which needs the context.
            m_reader.context = m_context.get();
            // Set before any parsing so that the options hold for the whole document: no network
            // access, and CDATA sections delivered as ordinary text.
            xmlCtxtUseOptions(m_context.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA);
            // The first piece is already in the parser, which parses it on the next call.
            bytes = nullptr;
            size = 0;
        }
        const int status = xmlParseChunk(m_context.get(), bytes, int(size), last ? 1 : 0);
        return status == 0 && healthy();
    }

private:
    bool healthy() const
    {
        if (!m_reader.fault.isEmpty())
            return false;
        if (!m_context->wellFormed || m_context->disableSAX) {
            m_reader.fault = m_reader.lastError.isEmpty() ? QStringLiteral("the XML is not well-formed")
                                                          : m_reader.lastError;
            return false;
        }
        return true;
    }

    Reader &m_reader;
    std::unique_ptr<xmlParserCtxt, ContextDeleter> m_context;
};

// Hands inflated pieces from the inflating thread to the parsing one, at most a few at a
// time so that memory stays bounded.
class PieceQueue {
public:
    // Waits for room; false once the reader cancelled.
    bool push(QByteArray piece)
    {
        std::unique_lock lock(m_mutex);
        // At most 4 pieces wait here; with one being filled and one being parsed, that is about 6
        // times 256 KiB, or 1.5 MiB. Cancelling also ends the wait, as nobody will make room any
        // more.
        m_changed.wait(lock, [this] { return m_cancelled || m_pieces.size() < kMaxPieces; });
        if (m_cancelled)
            return false;
        m_pieces.push_back(std::move(piece));
        m_changed.notify_all();
        return true;
    }

    // Waits for the next piece; false at the end.
    bool pop(QByteArray &piece)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_finished || !m_pieces.empty(); });
        // The test is for an empty queue, not for m_finished, so pieces still queued when the
        // inflater finishes are handed out first.
        if (m_pieces.empty())
            return false;
        piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_changed.notify_all();
        return true;
    }

    void finish()
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    void cancel()
    {
        const std::lock_guard lock(m_mutex);
        // Wakes an inflater that is waiting for room in push(); without it the join in
        // readXmltvFile would never return.
        m_cancelled = true;
        m_changed.notify_all();
    }

private:
    static constexpr size_t kMaxPieces = 4;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_pieces;
    bool m_finished = false;
    bool m_cancelled = false;
};

// Inflates the gzip file (its first read bytes in input) into pieces; why it stopped early,
// or empty when the whole stream was inflated or the reader cancelled.
QString inflateFile(QFile &file, QByteArray input, qint64 read, PieceQueue &pieces)
{
    z_stream stream {};
    // 15 is zlib's largest window, and adding 32 makes it detect a gzip or zlib header by itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return QStringLiteral("zlib could not start");
    const std::unique_ptr<z_stream, int (*)(z_streamp)> streamGuard(&stream, inflateEnd);
    // Kept across reads: when a gzip member ends exactly at the end of one read, the next read
    // still sees Z_STREAM_END and starts a new member.
    int status = Z_OK;
    while (read > 0) {
        stream.next_in = reinterpret_cast<Bytef *>(input.data());
        stream.avail_in = uInt(read);
        while (stream.avail_in > 0) {
            if (status == Z_STREAM_END) {
                // Another gzip member follows (concatenated files are one stream).
                if (inflateReset(&stream) != Z_OK)
                    return QStringLiteral("the gzip data is damaged");
            }
            // A new buffer for each round, because the previous one was moved into the queue.
            QByteArray output(kInflatedPieceBytes, Qt::Uninitialized);
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return QStringLiteral("the gzip data is damaged: %1").arg(QString::fromUtf8(stream.msg ? stream.msg : ""));
            // Cuts the buffer to what was written: with 100000 bytes still free, 162144 remain.
            output.resize(output.size() - qsizetype(stream.avail_out));
            // A failed push means the parsing side has cancelled and already holds the reason, so
            // no second one is reported.
            if (!output.isEmpty() && !pieces.push(std::move(output)))
                return {};
            if (status == Z_BUF_ERROR)
                break;
        }
        read = file.read(input.data(), input.size());
    }
    if (read < 0)
        return QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
    // The file ended in the middle of a gzip member, or before its trailer was complete.
    if (status != Z_STREAM_END)
        return QStringLiteral("the gzip data ends early");
    return {};
}

} // namespace

QString readXmltvFile(const QString &path, XmltvHandler &handler)
{
    static std::once_flag initialised;
    // libxml2's global set-up runs once, even when several threads read guides at the same time.
    std::call_once(initialised, [] { xmlInitParser(); });

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());

    Reader reader(handler);
    PushParser parser(reader);
    QByteArray input(kReadPieceBytes, Qt::Uninitialized);
    qint64 read = file.read(input.data(), input.size());
    if (read < 0)
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    // The two gzip magic bytes. The casts matter where char is signed: 0x8b would be negative
    // there and never compare equal.
    const bool gzip = read >= 2 && uchar(input[0]) == 0x1f && uchar(input[1]) == 0x8b;

    if (!gzip) {
        while (read > 0) {
            if (!parser.feed(input.constData(), read, false))
                return reader.fault;
            read = file.read(input.data(), input.size());
        }
        if (read < 0)
            return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        // Tells the parser that the document ends. For an empty file this is also the first call,
        // the one that creates the context.
        return parser.feed("", 0, true) ? QString() : reader.fault;
    }

    // Inflating costs about as much as parsing: it runs on a thread of its own, a few pieces
    // ahead of the parser.
    PieceQueue pieces;
    QString inflateFault;
    // From here until the join, file and input belong to the inflater. inflateFault is written
    // there and read here only after the join, so it needs no lock.
    std::thread inflater([&] {
        inflateFault = inflateFile(file, std::move(input), read, pieces);
        pieces.finish();
    });
    QString fault;
    QByteArray piece;
    while (pieces.pop(piece)) {
        if (!parser.feed(piece.constData(), piece.size(), false)) {
            fault = reader.fault;
            pieces.cancel();
            break;
        }
    }
    inflater.join();
    // An inflating fault is looked at before the final feed: the document is then cut short, and a
    // complaint about its missing end would hide the cause.
    if (fault.isEmpty())
        fault = !inflateFault.isEmpty() ? inflateFault : parser.feed("", 0, true) ? QString() : reader.fault;
    return fault;
}

} // namespace zentavo
