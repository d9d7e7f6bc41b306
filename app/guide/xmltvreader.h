#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class QIODevice;

// Streams an XMLTV guide file (plain or gzip, told by its content) through libxml2's SAX2
// push parser in pieces: the file is never held in memory whole. Only the predefined entities
// and character references are expanded; the network is never used.
//
// What a hostile guide could make of the parser is bounded before it gets there: a document
// with an internal DTD subset (entity declarations, attribute defaults) is refused, so no
// "billion laughs" and no default value copied into every element; elements nest at most
// kMaxXmltvDepth deep; a tag holds at most kMaxXmltvAttributes attributes (libxml2 2.9 checks
// them for repeats pairwise) and kMaxXmltvTagBytes bytes, a comment, CDATA section or
// declaration kMaxXmltvSectionBytes (libxml2 holds them whole); a guide reads as at most
// kMaxXmltvBytes bytes, after a gzip file is inflated. A guide in UTF-8 (declared or not) has
// every byte that is not UTF-8, and every control character XML does not allow, read as U+FFFD,
// so that one bad title does not end it; UTF-16 and UTF-32 guides are refused.
namespace zentavo {

struct XmltvChannel {
    QByteArrayView id;
    const QList<QByteArray> &displayNames;
};

struct XmltvProgramme {
    QByteArrayView channel;
    QByteArrayView start; // as written; empty when absent
    QByteArrayView stop;
    QByteArrayView title; // the first title; empty when absent
    QByteArrayView description; // the first description
    const QList<QByteArray> &categories;
};

// Receives the guide's elements in document order, each once it is complete.
class XmltvHandler {
public:
    virtual ~XmltvHandler() = default;
    virtual void channel(const XmltvChannel &channel) = 0;
    virtual void programme(const XmltvProgramme &programme) = 0;
    // Asked after each element: why the reading should stop here, or empty to go on.
    [[nodiscard]] virtual QString stopReason() const { return {}; }
};

// Texts longer than this are cut there (bytes of UTF-8).
inline constexpr qsizetype kMaxXmltvNameBytes = 1024;
inline constexpr qsizetype kMaxXmltvDescriptionBytes = 16 * 1024;
// Attribute values (channel ids, times) longer than this are cut there.
inline constexpr qsizetype kMaxXmltvAttributeBytes = 1024;
// Categories and display names past these counts are dropped.
inline constexpr qsizetype kMaxXmltvCategories = 8;
inline constexpr qsizetype kMaxXmltvDisplayNames = 16;

// Past these the reading stops (a real guide nests 4 deep and has a few attributes per tag).
inline constexpr int kMaxXmltvDepth = 16;
inline constexpr int kMaxXmltvAttributes = 64;
inline constexpr qsizetype kMaxXmltvTagBytes = 64 * 1024;
// A comment, CDATA section, processing instruction or declaration (libxml2 holds each whole).
inline constexpr qsizetype kMaxXmltvSectionBytes = 1024 * 1024;
// The XML of one guide, inflated.
inline constexpr qint64 kMaxXmltvBytes = 4LL * 1024 * 1024 * 1024;

// Reads the guide at path to its end, or to its first fault: what came before the fault has
// been handed over. Empty when the whole file was read; else why the reading stopped. At most
// maxBytes bytes of XML are read.
QString readXmltvFile(const QString &path, XmltvHandler &handler, qint64 maxBytes = kMaxXmltvBytes);
// The same from an open device (read from where it is).
QString readXmltv(QIODevice &device, XmltvHandler &handler, qint64 maxBytes = kMaxXmltvBytes);

} // namespace zentavo
