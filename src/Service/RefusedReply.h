#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>

// An answer given without asking anyone: it fails on the next pass of the event loop, as a
// network answer would, and nothing has left the machine.
class RefusedReply final : public QNetworkReply
{
    Q_OBJECT
    Q_DISABLE_COPY(RefusedReply)

public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
                 NetworkError code, const QString &text, QObject *parent);

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
};
