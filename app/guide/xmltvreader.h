#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Streams an XMLTV guide file (plain or gzip, told by its content) through libxml2's SAX2
// push parser in pieces: the file is never held in memory whole. Only the predefined entities
// and character references are expanded; the network is never used; a document that declares
// entities is refused, so no "billion laughs" can grow inside the parser.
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
};

// Reads the guide at path to its end, or to its first fault: what came before the fault has
// been handed over. Empty when the whole file was read; else why the reading stopped.
QString readXmltvFile(const QString &path, XmltvHandler &handler);

// Texts longer than this are cut there (bytes of UTF-8).
inline constexpr qsizetype kMaxXmltvNameBytes = 1024;
inline constexpr qsizetype kMaxXmltvDescriptionBytes = 16 * 1024;
// Categories and display names past these counts are dropped.
inline constexpr qsizetype kMaxXmltvCategories = 8;
inline constexpr qsizetype kMaxXmltvDisplayNames = 16;

} // namespace zentavo
