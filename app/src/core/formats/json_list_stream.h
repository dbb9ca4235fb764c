#pragma once
// Splitting a JSON reply of the form {"data": [entry, entry, ...], ...} into the texts of its list
// entries while its bytes are still arriving, so that a long list can be read (and shown) a slice
// at a time instead of after its last byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace kelvora::app {

class JsonListStream {
  public:
    // Splits the list under the top-level member `member`.
    explicit JsonListStream(QByteArray member = QByteArrayLiteral("data"));

    // Takes the next bytes of the reply.
    void feed(QByteArrayView bytes);
    // The number of complete entries not taken yet.
    qsizetype pendingCount() const { return ends_.size(); }
    // The first `count` (at most) complete entries not taken yet, as one JSON array text
    // ("[e1,e2]"); they are then taken.
    QByteArray takePending(qsizetype count);

    // After the last byte: the whole reply with the list emptied ("data": []), for reading the
    // envelope with an ordinary JSON reader. None when the reply was no JSON object, ended before
    // its last closing brace, or carried the member more than once; the entries split off then do
    // not stand for the reply. A reply that is not an object at all is kept whole, so that it can
    // be read as it is (rawReply()).
    std::optional<QByteArray> envelope() const;
    // The bytes of a reply that is not a JSON object (kept whole for the reader of plain replies).
    const QByteArray& rawReply() const { return raw_; }
    bool isObjectReply() const { return mode_ != Mode::Raw; }

  private:
    enum class Mode { Start, Object, Raw };
    // Where the bytes being read go: the run of one feed goes on in the next.
    enum class To { Nowhere, Envelope, Entry };

    QByteArray member_;
    Mode mode_ = Mode::Start;
    To to_ = To::Nowhere;
    QByteArray raw_;       // the whole reply, when it is not an object
    QByteArray envelope_;  // everything but the list's entries
    QByteArray pending_;     // complete entries, comma-separated
    QList<qsizetype> ends_;  // where each of them ends in pending_
    QByteArray entry_;     // the entry being read
    bool inEntry_ = false;
    int depth_ = 0;        // open objects and arrays (the top-level object is 1)
    bool inString_ = false;
    bool escaped_ = false;
    // The top-level member names: the text of the one being read, and whether the next value
    // at depth 1 belongs to the member that holds the list.
    bool readingKey_ = false;
    bool expectKey_ = true;
    QByteArray key_;
    bool listMemberNext_ = false;
    bool inList_ = false;      // inside the list (its own depth is 2)
    int listsSeen_ = 0;        // times the member was named
};

}  // namespace kelvora::app
