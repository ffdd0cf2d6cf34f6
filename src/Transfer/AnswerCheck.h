#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include "Service/ServiceRequest.h"
#include "Transfer/ContentDecoder.h"
#include "Transfer/ImageEnding.h"

// The rules an answer to an image request is judged by, on its facts alone: what was asked
// for (the address, the offset of a resumed request, the bytes already in the partial file, the
// size limit), the answer's status and headers, and the first bytes of its body. judge() says
// once what to do with the answer, judgeEnd() whether the bytes taken make the whole image.
// No network, no file: the worker does what the verdict says.
class AnswerCheck final
{
    Q_DECLARE_TR_FUNCTIONS(AnswerCheck)

public:
    enum class Verdict {
        // The body continues the partial file (from 0 on a first request) as the image.
        Use,
        // The body is the server's word that the image is gone, kept in place of it; only
        // this answer's bytes belong in it (the partial file starts over).
        Notice,
        // The body is the whole image again although only its rest was asked for: the partial
        // file starts over and takes it.
        RestartFromZero,
        // The attempt has failed (reason); another may help. The body is dropped.
        Retry,
        // The service asks to slow down: the request is made again after the pause and
        // counts as no attempt; the partial file stays as it is.
        SlowedDown,
        // No attempt can help (reason): the image fails now.
        GiveUp,
    };

    // What a failure later on means for the bytes already in the partial file.
    enum class Resume {
        // They are a true start of the image: the next request asks for the rest.
        Keep,
        // The next request asks for the whole image again.
        StartOver,
    };

    struct Request
    {
        QUrl url;
        // Where a resumed request asked the image to continue; 0 for the whole image.
        qint64 offset = 0;
        qint64 bytesInFile = 0;
        qint64 maxImageBytes = 0;
        // The image's size as an earlier answer of this run stated it; -1 when none did. A part
        // that continues the file must belong to an image of that size.
        qint64 knownTotal = -1;
    };

    struct Result
    {
        Verdict verdict = Verdict::Retry;
        // For the user, of a Retry or GiveUp.
        QString reason;
        // For the log, when the verdict is worth a line of its own.
        QString logLine;
        // For a Retry: the partial file starts over now and the next attempt asks for all.
        bool startOver = false;
        // For a Retry: nothing of the body is worth waiting for; the reply is ended at once.
        bool endNow = false;
        // The whole image's size as a resumed answer states it; -1 when not stated.
        qint64 expectedTotal = -1;
        // The whole image's size as this answer states it (its length, or the total of its
        // range); -1 when it states none or counts encoded bytes.
        qint64 imageTotal = -1;
        // What a failed attempt leaves of this answer for the next one: an answer without a
        // length or with an encoding cannot be resumed.
        Resume resume = Resume::Keep;
        bool encoded = false;
        ContentDecoder::Kind encoding = ContentDecoder::Kind::Gzip;
        // "Content-Encoding: gzip" or "Transfer-Encoding: gzip", for messages.
        QString encodingLabel;
    };

    // How the body of one attempt ended, as the worker counted it.
    struct Ending
    {
        qint64 contentLength = -1;
        // Bytes of this answer's body as they arrived (encoded, when it is).
        qint64 bytesThisAttempt = 0;
        // The partial file's size now, decoded.
        qint64 bytesInFile = 0;
        qint64 expectedTotal = -1;
        bool encoded = false;
        QString encodingLabel;
        // An encoded body's stream came to its own end.
        bool decodedToTheEnd = true;
        // What the image's own structure says of the file (ImageEnding).
        ImageEnding::Verdict structure = ImageEnding::Verdict::Unknown;
    };

    struct EndResult
    {
        bool whole = false;
        QString reason;
        // For an answer that is not whole: the bytes in the file are no start to build on.
        bool startOver = false;
    };

    static constexpr int kLeadingBytes = 32;
    // A notice that the image was removed is a short page; one larger than this is not one.
    static constexpr qint64 kMaxNoticeBytes = 1024 * 1024;

    explicit AnswerCheck(const Request &request);

    // Content types that say nothing of what the body is: missing, application/octet-stream
    // and binary/octet-stream. The body's first bytes decide then.
    static bool isGenericType(const QByteArray &contentType);
    // Whether judge() wants the body's first bytes (kLeadingBytes of them, or all there are).
    static bool wantsLeadingBytes(const ServiceAnswer &answer);

    // slowDownAsked: the service's verdict on this answer (ServiceAnswer::reportSlowDown).
    // answerStart: the first bytes of this answer's body; fileStart: those of the partial file.
    Result judge(const ServiceAnswer &answer, bool slowDownAsked, const QByteArray &answerStart,
                 const QByteArray &fileStart) const;
    // For an answer judged Use or RestartFromZero that ended without an error.
    static EndResult judgeEnd(const Ending &ending);

private:
    Result retry(const QString &reason, const QString &logLine = QString()) const;
    Result imageAnswer(const ServiceAnswer &answer, Result result) const;

    Request m_request;
};
