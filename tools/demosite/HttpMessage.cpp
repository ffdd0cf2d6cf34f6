#include "HttpMessage.h"

#include "PatternBody.h"

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::path() const
{
    const int query = target.indexOf('?');
    QByteArray result = query < 0 ? target : target.left(query);
    // A fragment never should reach a server, but a careless client may send one.
    const int fragment = result.indexOf('#');
    if (fragment >= 0)
        result.truncate(fragment);
    return result;
}

void HttpReply::setStream(std::shared_ptr<const PatternBody> source, qint64 first, qint64 length)
{
    stream = std::move(source);
    streamFirst = first;
    streamLength = length;
    body.clear();
}

HttpReply HttpReply::notFound()
{
    HttpReply reply;
    reply.status = 404;
    reply.addHeader("Content-Type", "text/html; charset=utf-8");
    reply.body = "<html><body><h1>404 Not Found</h1></body></html>";
    return reply;
}

QByteArray HttpReply::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
