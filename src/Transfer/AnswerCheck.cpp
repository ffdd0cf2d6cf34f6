#include "AnswerCheck.h"

#include <QRegularExpression>

#include "Transfer/ImageFileType.h"

namespace {

struct ContentRange
{
    bool valid = false;
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1; // -1: not stated
};

ContentRange parseContentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    range.first = match.captured(1).toLongLong(&range.valid);
    range.last = match.captured(2).toLongLong();
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong();
    return range;
}

bool isImageType(const QByteArray &contentType)
{
    return contentType.trimmed().toLower().startsWith("image");
}

QString mebibytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(80));
}

} // namespace

static_assert(AnswerCheck::kLeadingBytes >= ImageFileType::kLeadingBytes,
              "the image types are told by their first bytes");

AnswerCheck::AnswerCheck(const Request &request)
    : m_request(request)
{}

bool AnswerCheck::isGenericType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type.isEmpty() || type == "application/octet-stream" || type == "binary/octet-stream";
}

bool AnswerCheck::wantsLeadingBytes(const ServiceAnswer &answer)
{
    return answer.status >= 200 && answer.status < 300 && isGenericType(answer.contentType);
}

AnswerCheck::Result AnswerCheck::retry(const QString &reason, const QString &logLine) const
{
    Result result;
    result.verdict = Verdict::Retry;
    result.reason = reason;
    result.logLine = logLine;
    return result;
}

AnswerCheck::Result AnswerCheck::judge(const ServiceAnswer &answer, bool slowDownAsked,
                                       const QByteArray &answerStart,
                                       const QByteArray &fileStart) const
{
    const int status = answer.status;
    if (slowDownAsked) {
        Result result;
        result.verdict = Verdict::SlowedDown;
        result.logLine = QStringLiteral("The service asks to slow down (status %1); asked again "
                                        "after the pause.")
                             .arg(status);
        return result;
    }
    // An error page is never part of the image.
    if (status >= 400) {
        Result result = retry(tr("HTTP %1 %2").arg(status).arg(answer.reasonPhrase));
        // A resumed request the server cannot serve (416 when the file changed) would fail the
        // same way every time: the next attempt asks for it all.
        if (m_request.offset > 0) {
            result.startOver = true;
            result.logLine =
                QStringLiteral("Resumed request refused (status %1), starting over.").arg(status);
        }
        return result;
    }
    if (status < 200 || status >= 300)
        return retry(tr("Unexpected HTTP status %1").arg(status),
                     QStringLiteral("Unexpected status %1").arg(status));

    Result result;
    const bool transferCoded = !answer.transferEncoding.isEmpty();
    if (answer.isEncoded() || transferCoded) {
        const QByteArray coding = transferCoded ? answer.transferEncoding : answer.contentEncoding;
        const QString encoding = latin1(coding.left(40));
        result.encodingLabel = (transferCoded ? QStringLiteral("Transfer-Encoding: ")
                                              : QStringLiteral("Content-Encoding: ")) +
                               encoding;
        if (transferCoded && answer.isEncoded()) {
            result.verdict = Verdict::GiveUp;
            result.reason = tr("The server sent the image coded twice (Content-Encoding: %1, "
                               "Transfer-Encoding: %2); the program reads neither")
                                .arg(latin1(answer.contentEncoding.left(40)), encoding);
            result.logLine = result.reason;
            return result;
        }
        if (!ContentDecoder::kindOf(coding, &result.encoding)) {
            result.verdict = Verdict::GiveUp;
            result.reason = tr("The server sent the image encoded (%1) although "
                               "it was asked for it unencoded, in an encoding the program does "
                               "not read")
                                .arg(result.encodingLabel);
            result.logLine = result.reason;
            return result;
        }
        // Ranges of an encoded answer count encoded bytes: no part of one continues a file.
        if (status == 206) {
            Result refused = retry(tr("The server sent part of the image encoded "
                                      "(%1); it is asked for whole")
                                       .arg(result.encodingLabel),
                                   QStringLiteral("Encoded partial answer (%1), starting over.")
                                       .arg(result.encodingLabel));
            refused.startOver = true;
            refused.endNow = true;
            return refused;
        }
        result.encoded = true;
    }

    // What the body is: an image by its type, or, where the type says nothing, by its first
    // bytes (those of the file for a part that continues it). Anything else is a page.
    const QByteArray &start = status == 206 && m_request.offset > 0 ? fileStart : answerStart;
    bool image = isImageType(answer.contentType);
    if (!image && isGenericType(answer.contentType)) {
        // Encoded bytes show nothing of the image yet: a generic type counts as one then.
        image = answer.contentType.trimmed().isEmpty() || result.encoded ||
                ImageFileType::fromLeadingBytes(start) != ImageFileType::Unknown;
    }
    if (image)
        return imageAnswer(answer, result);

    // A page reached through a redirect is a sign-in, a portal or a block page, never the
    // service's word on this image.
    if (answer.url != m_request.url) {
        return retry(tr("Redirected to %1, which is not an image (%2)")
                         .arg(answer.url.toString(), latin1(answer.contentType)),
                     QStringLiteral("Response type: %1 after a redirect to %2")
                         .arg(latin1(answer.contentType), answer.url.toString()));
    }
    result.verdict = Verdict::Notice;
    result.resume = Resume::StartOver;
    return result;
}

AnswerCheck::Result AnswerCheck::imageAnswer(const ServiceAnswer &answer, Result result) const
{
    const qint64 length = answer.contentLength;
    qint64 announced = length;
    result.verdict = Verdict::Use;
    if (answer.status == 206) {
        const ContentRange range = parseContentRange(answer.contentRange);
        const auto refuse = [&](const QString &reason, const QString &logLine) {
            Result refused = retry(reason, logLine);
            refused.startOver = true;
            refused.endNow = true;
            return refused;
        };
        if (!range.valid || range.first != m_request.offset ||
            m_request.offset != m_request.bytesInFile) {
            return refuse(tr("The server resumed the image at another place"),
                          QStringLiteral("Content-Range: %1 does not continue at %2, "
                                         "starting over.")
                              .arg(latin1(answer.contentRange))
                              .arg(m_request.offset));
        }
        if (m_request.offset == 0) {
            // A part nobody asked for is the image only when it is all of it.
            if (range.total < 0 || range.last != range.total - 1) {
                return refuse(tr("The server sent part of the image (Content-Range: %1) "
                                 "although all of it was asked for")
                                  .arg(latin1(answer.contentRange)),
                              QStringLiteral("Part not asked for (Content-Range: %1).")
                                  .arg(latin1(answer.contentRange)));
            }
        } else if (range.total < 0) {
            return refuse(tr("The server resumed the image without saying its size "
                             "(Content-Range: %1); it is asked for whole")
                              .arg(latin1(answer.contentRange)),
                          QStringLiteral("Part of unknown total (Content-Range: %1), starting "
                                         "over.")
                              .arg(latin1(answer.contentRange)));
        } else if (m_request.knownTotal >= 0 && range.total != m_request.knownTotal) {
            return refuse(tr("The image changed on the server: %1 bytes before, %2 now; it is "
                             "asked for whole")
                              .arg(m_request.knownTotal)
                              .arg(range.total),
                          QStringLiteral("Part of another size (Content-Range: %1, before %2), "
                                         "starting over.")
                              .arg(latin1(answer.contentRange))
                              .arg(m_request.knownTotal));
        }
        result.expectedTotal = range.total;
        announced = range.total;
    } else if (m_request.bytesInFile > 0) {
        // The whole file again: appending it would corrupt the image.
        result.verdict = Verdict::RestartFromZero;
        result.logLine =
            QStringLiteral("Range not honoured (status %1), starting over.").arg(answer.status);
    }
    if (!result.encoded)
        result.imageTotal = announced;

    if (announced > m_request.maxImageBytes) {
        result.verdict = Verdict::GiveUp;
        result.reason = tr("The image is too large: %1 bytes announced, the limit is %2 MiB "
                           "(MAX_IMAGE_MB)")
                            .arg(announced)
                            .arg(mebibytes(m_request.maxImageBytes));
        result.logLine = result.reason;
        return result;
    }
    if (length == 0) {
        return retry(tr("The server sent an empty answer (Content-Length: 0)"),
                     QStringLiteral("Empty answer, status %1").arg(answer.status));
    }
    // Without a length a broken answer cannot be told from a whole one until it breaks, and
    // encoded bytes are no offset into the image: either is fetched again whole.
    if (length < 0 || result.encoded)
        result.resume = Resume::StartOver;
    return result;
}

AnswerCheck::EndResult AnswerCheck::judgeEnd(const Ending &ending)
{
    EndResult end;
    const QString &encoding = ending.encodingLabel;
    const bool lengthProven = ending.contentLength >= 0 || ending.expectedTotal >= 0 ||
                              (ending.encoded && ending.decodedToTheEnd);
    if (ending.contentLength >= 0 && ending.bytesThisAttempt != ending.contentLength) {
        end.reason = tr("The answer ended after %1 of the %2 bytes it announced")
                         .arg(ending.bytesThisAttempt)
                         .arg(ending.contentLength);
    } else if (ending.bytesThisAttempt == 0) {
        end.reason = tr("The server sent an empty answer");
    } else if (ending.encoded && !ending.decodedToTheEnd) {
        end.reason = tr("The encoded image ended before its end (%1)").arg(encoding);
    } else if (ending.expectedTotal >= 0 && ending.bytesInFile != ending.expectedTotal) {
        // The part came whole, but it does not end where the image does.
        end.reason = tr("The resumed answer ends the image at byte %1, but the image has %2 "
                        "bytes")
                         .arg(ending.bytesInFile)
                         .arg(ending.expectedTotal);
    } else if (ending.bytesInFile == 0) {
        end.reason = tr("The server sent an empty image (%1)").arg(encoding);
    } else if (ending.structure == ImageEnding::Verdict::CutShort) {
        // Whatever a length said: an image that stops before its own end is not whole.
        end.reason = tr("the image was cut short: %1 bytes").arg(ending.bytesInFile);
        end.startOver = true;
    } else if (ending.structure == ImageEnding::Verdict::Unknown && !lengthProven) {
        // Nothing says where it ends: neither a length nor a format the program can walk.
        end.reason = tr("the image cannot be proven whole: no length, and a format the program "
                        "cannot check (%1 bytes)")
                         .arg(ending.bytesInFile);
        end.startOver = true;
    } else {
        end.whole = true;
    }
    return end;
}
