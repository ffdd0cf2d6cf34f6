#pragma once

#include <QUrl>

#include "FencedNetwork.h"

// The network of the pages the program reads but never shows. Such a page may ask only for
// http and https addresses of the service (FencedNetwork), so that no page can make the program
// read a local file or talk to another site; its images are refused at once, without a request,
// which also keeps the engine from holding on to every document it showed; every answer is read
// in small pieces and cut off past a limit, uncompressed on the wire so that its size is the
// size the page gets.
class HiddenPageNetwork final : public FencedNetwork
{
    Q_OBJECT
    Q_DISABLE_COPY(HiddenPageNetwork)

public:
    // The service's pages are a few hundred kilobytes. A document costs the engine some thirty
    // times its size in memory, so documents have a limit of their own, well below that of the
    // scripts and style sheets they load.
    static constexpr qint64 kDefaultMaxDocumentBytes = 2 * 1024 * 1024;
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit HiddenPageNetwork(QObject *parent = nullptr);
    ~HiddenPageNetwork() override;

    // Test hooks: the limits of documents and of everything else a page loads.
    void setMaxDocumentBytes(qint64 bytes) { m_maxDocumentBytes = bytes; }
    qint64 maxDocumentBytes() const { return m_maxDocumentBytes; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }

    // Answers refused later carry the generation current when they were asked for, so that
    // their owner can tell its own page's answers from a page it left.
    void setGeneration(quint64 generation) { m_generation = generation; }

    // True for addresses whose path names an image file.
    static bool isImageAddress(const QUrl &url);

signals:
    // An answer was cut off: larger than the limit, or compressed although it was asked for
    // as sent. The reason is a log text.
    void replyRefused(const QUrl &url, const QString &reason, quint64 generation);
    // The service asked to slow down in its answer to a request that origin (the frame, for a
    // page's document) made; the pause itself is SlowDown's. The answer has been dropped.
    void slowDownAnswered(const QUrl &url, QObject *origin, quint64 generation);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    // Tells SlowDown about the answer; true when it asks to slow down.
    bool slowedDown(QNetworkReply *reply, qint64 sentAt);

    qint64 m_maxDocumentBytes = kDefaultMaxDocumentBytes;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
    quint64 m_generation = 0;
};
