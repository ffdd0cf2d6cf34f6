#pragma once

#include <QNetworkAccessManager>
#include <QUrl>

// The network of the pages the program reads but never shows. Such a page may ask only for
// http and https addresses, so that no page can make the program read a local file; its
// images are refused at once, without a request, which also keeps the engine from holding on
// to every document it showed; every answer is read in small pieces and cut off past a limit,
// uncompressed on the wire so that its size is the size the page gets.
class HiddenPageNetwork final : public QNetworkAccessManager
{
    Q_OBJECT
    Q_DISABLE_COPY(HiddenPageNetwork)

public:
    // The service's pages are a few hundred kilobytes.
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    explicit HiddenPageNetwork(QObject *parent = nullptr);
    ~HiddenPageNetwork() override;

    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }

    // Answers cut off later carry the generation current when they were asked for, so that
    // their owner can tell its own page's answers from a page it left.
    void setGeneration(quint64 generation) { m_generation = generation; }

    // True for addresses whose path names an image file.
    static bool isImageAddress(const QUrl &url);
    // The address schemes a page of the program may reach.
    static bool isWebAddress(const QUrl &url);

signals:
    void replyTooLarge(const QUrl &url, qint64 limit, quint64 generation);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
    quint64 m_generation = 0;
};
