#include "RefusedReply.h"

#include <QMetaObject>

RefusedReply::RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                           NetworkError code, const QString &text, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setError(code, text);
    QMetaObject::invokeMethod(
        this,
        [this] {
            setFinished(true);
            emit errorOccurred(error());
            emit finished();
        },
        Qt::QueuedConnection);
}

qint64 RefusedReply::readData(char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}
