#include "xmltvreader.h"

#include <QFile>
#include <QIODevice>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// At most limit bytes of the UTF-8 text, never ending inside a character.
QByteArrayView cutAtCharacter(QByteArrayView utf8, qsizetype limit)
{
    if (utf8.size() <= limit)
        return utf8;
    qsizetype cut = limit;
    while (cut > 0 && (uchar(utf8[cut]) & 0xc0) == 0x80)
        --cut;
    return utf8.first(cut);
}

// The length of the character of UTF-8 at bytes[0], when it is whole, valid and one XML allows
// (not a C0 control but tab, line feed and carriage return; not U+FFFE or U+FFFF); 0 when it is
// not, with *rejected the bytes that one U+FFFD stands for. unfinished: the bytes run out inside
// a sequence that may still turn out valid.
qsizetype allowedCharacter(const uchar *bytes, qsizetype available, bool *unfinished, qsizetype *rejected = nullptr)
{
    *unfinished = false;
    if (rejected)
        *rejected = 1;
    const uchar lead = bytes[0];
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    qsizetype length = 0;
    uchar low = 0x80, high = 0xbf; // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (i >= available) {
            *unfinished = true;
            return 0;
        }
        const uchar next = bytes[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return 0;
    }
    // U+FFFE and U+FFFF are no characters.
    if (length == 3 && lead == 0xef && bytes[1] == 0xbf && bytes[2] >= 0xbe) {
        if (rejected)
            *rejected = 3;
        return 0;
    }
    return length;
}

// Mends and screens the document's bytes on their way to libxml2: in a UTF-8 document every byte
// that is no allowed character becomes U+FFFD, and the markup is followed just far enough to
// count each tag's bytes and attributes. Pieces may cut a character or a tag anywhere.
class InputFilter {
public:
    // piece's bytes as the parser gets them: piece itself, or its mended copy in scratch.
    // On a fault, the bytes before it and why.
    QByteArrayView filter(QByteArrayView piece, bool last, QString *fault)
    {
        if (!m_decided && !decide(piece, fault))
            return {};
        QByteArrayView bytes = piece;
        if (m_utf8)
            bytes = mended(piece, last);
        const qsizetype screened = screen(bytes, fault);
        return bytes.first(screened);
    }

private:
    static constexpr uchar kReplacement[] = {0xef, 0xbf, 0xbd};

    // From the document's start: whether it is UTF-8 and so to be mended; false for an encoding
    // the player does not read.
    bool decide(QByteArrayView start, QString *fault)
    {
        if (start.isEmpty())
            return true;
        m_decided = true;
        if (start.startsWith("\xfe\xff") || start.startsWith("\xff\xfe") || start.front() == '\0'
            || (start.size() >= 2 && start[1] == '\0')) {
            *fault = QStringLiteral("the guide is written in UTF-16 or UTF-32, which the player does not read");
            return false;
        }
        if (start.startsWith("\xef\xbb\xbf"))
            start = start.sliced(3);
        if (!start.startsWith("<?xml"))
            return true;
        QByteArrayView declaration = start.first(qMin<qsizetype>(start.size(), 1024));
        if (const qsizetype end = declaration.indexOf("?>"); end >= 0)
            declaration = declaration.first(end);
        const qsizetype name = declaration.indexOf("encoding");
        if (name < 0)
            return true;
        QByteArrayView rest = declaration.sliced(name + 8).trimmed();
        if (!rest.startsWith('='))
            return true;
        rest = rest.sliced(1).trimmed();
        if (rest.isEmpty() || (rest.front() != '"' && rest.front() != '\''))
            return true;
        const qsizetype close = rest.indexOf(rest.front(), 1);
        const QByteArray encoding = rest.sliced(1, close < 0 ? rest.size() - 1 : close - 1).toByteArray().toLower();
        // Another encoding is libxml2's to convert; its bytes are not UTF-8.
        m_utf8 = encoding == "utf-8" || encoding == "utf8";
        return true;
    }

    // piece, or its mended copy with the bytes of a character it cuts short held back for the
    // next piece (replaced at the last).
    QByteArrayView mended(QByteArrayView piece, bool last)
    {
        if (m_carry.isEmpty()) {
            const qsizetype clean = allowedPrefix(piece, last);
            if (clean == piece.size())
                return piece;
            m_scratch.resize(0);
            m_scratch.append(piece.first(clean));
            piece = piece.sliced(clean);
        } else {
            m_scratch.resize(0);
            m_scratch.append(m_carry);
            m_scratch.append(piece);
            m_carry.clear();
            m_input.swap(m_scratch);
            m_scratch.resize(0);
            piece = m_input;
        }
        const auto *bytes = reinterpret_cast<const uchar *>(piece.data());
        for (qsizetype i = 0; i < piece.size();) {
            bool unfinished = false;
            qsizetype rejected = 1;
            const qsizetype length = allowedCharacter(bytes + i, piece.size() - i, &unfinished, &rejected);
            if (unfinished && !last) {
                m_carry = piece.sliced(i).toByteArray();
                break;
            }
            if (length == 0) {
                m_scratch.append(reinterpret_cast<const char *>(kReplacement), sizeof kReplacement);
                i += rejected;
            } else {
                m_scratch.append(piece.sliced(i, length));
                i += length;
            }
        }
        return m_scratch;
    }

    // How many bytes at the start of piece are whole allowed characters.
    static qsizetype allowedPrefix(QByteArrayView piece, bool last)
    {
        const auto *bytes = reinterpret_cast<const uchar *>(piece.data());
        constexpr quint64 kOnes = 0x0101010101010101ULL;
        constexpr quint64 kHighBits = 0x8080808080808080ULL;
        qsizetype i = 0;
        while (i < piece.size()) {
#ifdef __SSE2__
            if (piece.size() - i >= 16) {
                // A signed compare finds both the bytes below 0x20 and those from 0x80 up.
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
                if (_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20))) == 0) {
                    i += 16;
                    continue;
                }
            }
#endif
            if (piece.size() - i >= 8) {
                quint64 word;
                std::memcpy(&word, bytes + i, sizeof word);
                // No byte from 0x80 up and none below 0x20: eight plain characters at once.
                if (((word | ((word - kOnes * 0x20) & ~word)) & kHighBits) == 0) {
                    i += 8;
                    continue;
                }
            }
            const uchar c = bytes[i];
            if ((c >= 0x20 && c < 0x80) || c == '\n' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            bool unfinished = false;
            const qsizetype length = allowedCharacter(bytes + i, piece.size() - i, &unfinished);
            if (length == 0 || (unfinished && !last))
                return i;
            i += length;
        }
        return i;
    }

    // Follows the markup through bytes; how many of them are fine (all, but for a fault).
    qsizetype screen(QByteArrayView bytes, QString *fault)
    {
        const char *const data = bytes.data();
        const qsizetype size = bytes.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char c = data[i];
            switch (m_state) {
            case State::text: {
                const void *open = std::memchr(data + i, '<', size_t(size - i));
                if (!open)
                    return size;
                i = static_cast<const char *>(open) - data;
                m_state = State::open;
                break;
            }
            case State::open:
                m_state = c == '!' ? State::bang : c == '?' ? State::instruction : State::tag;
                m_tagBytes = 2;
                m_attributes = 0;
                if (m_state == State::tag && !countTag(c, fault))
                    return i;
                break;
            case State::bang:
                m_state = c == '-' ? State::comment : c == '[' ? State::cdata : State::declaration;
                m_run = 0;
                ++m_tagBytes;
                break;
            // libxml2 holds these whole before it reads them: their length is bounded too.
            case State::comment: // ends with "-->"
            case State::cdata: // ends with "]]>"
            case State::instruction: // ends with "?>"
            case State::declaration: { // ends with ">"
                const char closer = m_state == State::comment ? '-' : m_state == State::cdata ? ']' : '?';
                const int needed = m_state == State::comment || m_state == State::cdata ? 2
                    : m_state == State::instruction                                     ? 1
                                                                                        : 0;
                if (c == '>' && m_run >= needed)
                    m_state = State::text;
                m_run = c == closer ? m_run + 1 : 0;
                if (++m_tagBytes > kMaxXmltvSectionBytes) {
                    *fault = QStringLiteral("a comment, CDATA section, instruction or declaration of the guide is "
                                            "longer than %1 bytes")
                                 .arg(kMaxXmltvSectionBytes);
                    return i;
                }
                break;
            }
            case State::quoted: {
                // Values are most of a tag: over to the closing quote at once.
                const void *close = std::memchr(data + i, m_quote, size_t(size - i));
                const qsizetype end = close ? static_cast<const char *>(close) - data : size - 1;
                m_tagBytes += end - i + 1;
                if (m_tagBytes > kMaxXmltvTagBytes) {
                    *fault = tagTooLong();
                    return i;
                }
                if (close)
                    m_state = State::tag;
                i = end;
                break;
            }
            case State::tag: {
                // Names and spaces up to the next byte that matters.
                qsizetype next = i;
                while (next < size && data[next] != '"' && data[next] != '\'' && data[next] != '=' && data[next] != '>')
                    ++next;
                m_tagBytes += next - i + (next < size ? 1 : 0);
                if (next == size) {
                    if (m_tagBytes > kMaxXmltvTagBytes) {
                        *fault = tagTooLong();
                        return i;
                    }
                    i = size - 1;
                    break;
                }
                i = next;
                if (!countTag(data[i], fault))
                    return i;
                break;
            }
            }
        }
        return size;
    }

    static QString tagTooLong()
    {
        return QStringLiteral("a tag of the guide is longer than %1 bytes").arg(kMaxXmltvTagBytes);
    }

    // One byte of a tag outside its values.
    bool countTag(char c, QString *fault)
    {
        if (c == '"' || c == '\'') {
            m_state = State::quoted;
            m_quote = c;
        } else if (c == '=') {
            if (++m_attributes > kMaxXmltvAttributes) {
                *fault = QStringLiteral("an element of the guide has more than %1 attributes").arg(kMaxXmltvAttributes);
                return false;
            }
        } else if (c == '>') {
            m_state = State::text;
            return true;
        }
        if (m_tagBytes > kMaxXmltvTagBytes) {
            *fault = tagTooLong();
            return false;
        }
        return true;
    }

    enum class State { text, open, bang, comment, cdata, instruction, declaration, tag, quoted };

    bool m_decided = false;
    bool m_utf8 = true;
    QByteArray m_carry; // a character cut short at the end of the last piece
    QByteArray m_scratch, m_input;
    State m_state = State::text;
    int m_run = 0; // of the bytes that end a comment, a CDATA section or an instruction
    char m_quote = 0;
    qsizetype m_tagBytes = 0;
    int m_attributes = 0;
};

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
        ++m_depth;
        if (m_depth > kMaxXmltvDepth) {
            // libxml2's push parser keeps every open element: nesting without end grows without end.
            stop(QStringLiteral("the guide nests elements more than %1 deep").arg(kMaxXmltvDepth));
            return;
        }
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
                const xmlChar **attribute = attributes + 5 * i;
                QByteArrayView value = text(attribute[3], attribute[4]);
                value = cutAtCharacter(value, kMaxXmltvAttributeBytes);
                if (isNamed(attribute[0], m_element == Element::channel ? "id" : "channel"))
                    m_channelId.append(value);
                else if (m_element == Element::programme && isNamed(attribute[0], "start"))
                    m_start.append(value);
                else if (m_element == Element::programme && isNamed(attribute[0], "stop"))
                    m_stop.append(value);
            }
            return;
        }
        m_field = nullptr;
        if (m_depth != 3)
            return;
        if (m_element == Element::channel && isNamed(name, "display-name")) {
            if (m_names.size() < kMaxXmltvDisplayNames)
                m_field = &m_names.emplace_back();
        } else if (m_element == Element::programme) {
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
        m_fieldLimit = m_field == &m_description ? kMaxXmltvDescriptionBytes : kMaxXmltvNameBytes;
    }

    void endElement()
    {
        if (m_depth > kMaxXmltvDepth) {
            --m_depth;
            return;
        }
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
                m_handler.programme({m_channelId, m_start, m_stop, m_title.trimmed(), m_description.trimmed(),
                                     m_categories});
            }
            m_element = Element::other;
            if (const QString why = m_handler.stopReason(); !why.isEmpty())
                stop(why);
        }
        --m_depth;
    }

    void characters(const xmlChar *bytes, int length)
    {
        if (!m_field)
            return;
        const qsizetype room = m_fieldLimit - m_field->size();
        m_field->append(cutAtCharacter(text(bytes, bytes + length), room));
        // Full: nothing after the cut may follow.
        if (length >= room)
            m_field = nullptr;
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

// Called at <!DOCTYPE ...>, before any internal subset is read: its declarations (entities,
// attribute defaults that libxml2 would copy into every element) are refused. A DOCTYPE that
// only names an external DTD, as XMLTV files do, is fine: it is never loaded.
void onInternalSubset(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    Reader &reader = readerOf(context);
    const xmlParserInputPtr input = reader.context ? reader.context->input : nullptr;
    if (input && input->cur && input->cur < input->end && *input->cur == '[')
        reader.stop(QStringLiteral("the guide has an internal DTD subset, which is refused"));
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
    xmlSAXHandler handler {};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.cdataBlock = onCharacters;
    handler.getEntity = onGetEntity;
    handler.entityDecl = onEntityDeclaration;
    handler.internalSubset = onInternalSubset;
    handler.serror = onError;
    return handler;
}

struct ContextDeleter {
    void operator()(xmlParserCtxtPtr context) const
    {
        // A document that declares an entity gets one made by libxml2 for SAX users (its
        // "SAX compatibility" document), which the context does not free.
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
        xmlFreeParserCtxt(context);
    }
};

// Feeds decoded bytes, through the input filter, to the push parser, which is created with the
// first piece (it detects the encoding from it).
class PushParser {
public:
    PushParser(Reader &reader, qint64 maxBytes) : m_reader(reader), m_maxBytes(maxBytes) { }

    // False once the reading stopped (the reader says why).
    bool feed(QByteArrayView piece, bool last)
    {
        m_total += piece.size();
        if (m_total > m_maxBytes) {
            m_reader.fault = QStringLiteral("the guide is larger than %1 bytes").arg(m_maxBytes);
            return false;
        }
        QString fault;
        const QByteArrayView filtered = m_filter.filter(piece, last, &fault);
        // What came before a fault still reaches the handler.
        const bool ends = last && fault.isEmpty();
        const bool fed = (filtered.isEmpty() && !ends) || feedParser(filtered.data(), filtered.size(), ends);
        if (!fault.isEmpty()) {
            if (m_reader.fault.isEmpty())
                m_reader.fault = fault;
            return false;
        }
        return fed;
    }

private:
    bool feedParser(const char *bytes, qsizetype size, bool last)
    {
        if (!m_context) {
            static xmlSAXHandler handler = saxHandler();
            m_context.reset(xmlCreatePushParserCtxt(&handler, &m_reader, bytes, int(size), nullptr));
            if (!m_context) {
                m_reader.fault = QStringLiteral("the XML parser could not start");
                return false;
            }
            m_reader.context = m_context.get();
            xmlCtxtUseOptions(m_context.get(), XML_PARSE_NONET | XML_PARSE_NOCDATA);
            // The first piece is already in the parser, which parses it on the next call.
            bytes = nullptr;
            size = 0;
        }
        // Its answer is the last error number, which stays once a mere warning or namespace error
        // has set it: whether the reading goes on is the document's health.
        xmlParseChunk(m_context.get(), bytes, int(size), last ? 1 : 0);
        return healthy();
    }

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
    InputFilter m_filter;
    const qint64 m_maxBytes;
    qint64 m_total = 0;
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

// Inflates the gzip stream of device (its first read bytes in input) into pieces; why it stopped
// early, or empty when the whole stream was inflated or the reader cancelled.
QString inflateDevice(QIODevice &device, QByteArray input, qint64 read, PieceQueue &pieces)
{
    z_stream stream {};
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return QStringLiteral("zlib could not start");
    const std::unique_ptr<z_stream, int (*)(z_streamp)> streamGuard(&stream, inflateEnd);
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
            QByteArray output(kInflatedPieceBytes, Qt::Uninitialized);
            stream.next_out = reinterpret_cast<Bytef *>(output.data());
            stream.avail_out = uInt(output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return QStringLiteral("the gzip data is damaged: %1").arg(QString::fromUtf8(stream.msg ? stream.msg : ""));
            output.resize(output.size() - qsizetype(stream.avail_out));
            if (!output.isEmpty() && !pieces.push(std::move(output)))
                return {};
            if (status == Z_BUF_ERROR)
                break;
        }
        read = device.read(input.data(), input.size());
    }
    if (read < 0)
        return QStringLiteral("cannot read the guide: %1").arg(device.errorString());
    if (status != Z_STREAM_END)
        return QStringLiteral("the gzip data ends early");
    return {};
}

} // namespace

QString readXmltvFile(const QString &path, XmltvHandler &handler, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
    return readXmltv(file, handler, maxBytes);
}

QString readXmltv(QIODevice &device, XmltvHandler &handler, qint64 maxBytes)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    Reader reader(handler);
    PushParser parser(reader, maxBytes);
    // A small file needs no piece of the full size.
    const qint64 left = device.isSequential() ? kReadPieceBytes : device.size() - device.pos() + 1;
    QByteArray input(qsizetype(qBound<qint64>(1, left, kReadPieceBytes)), Qt::Uninitialized);
    qint64 read = device.read(input.data(), input.size());
    if (read < 0)
        return QStringLiteral("cannot read the guide: %1").arg(device.errorString());
    const bool gzip = read >= 2 && uchar(input[0]) == 0x1f && uchar(input[1]) == 0x8b;

    if (!gzip) {
        while (read > 0) {
            if (!parser.feed(QByteArrayView(input.constData(), read), false))
                return reader.fault;
            read = device.read(input.data(), input.size());
        }
        if (read < 0)
            return QStringLiteral("cannot read the guide: %1").arg(device.errorString());
        return parser.feed({}, true) ? QString() : reader.fault;
    }

    // Inflating costs about as much as parsing: it runs on a thread of its own, a few pieces
    // ahead of the parser.
    PieceQueue pieces;
    QString inflateFault;
    std::thread inflater([&] {
        inflateFault = inflateDevice(device, std::move(input), read, pieces);
        pieces.finish();
    });
    QString fault;
    QByteArray piece;
    while (pieces.pop(piece)) {
        if (!parser.feed(piece, false)) {
            fault = reader.fault;
            pieces.cancel();
            break;
        }
    }
    inflater.join();
    if (fault.isEmpty())
        fault = !inflateFault.isEmpty() ? inflateFault : parser.feed({}, true) ? QString() : reader.fault;
    return fault;
}

} // namespace zentavo
