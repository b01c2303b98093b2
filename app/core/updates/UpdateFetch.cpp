/*
 * Downloads an address synchronously by running a local event loop until the reply finishes. The
 * body is collected chunk by chunk, and the byte limit is enforced as data arrives rather than
 * only at the end.
 */
#include "core/updates/UpdateFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace kivo {

std::optional<std::string> fetchWithQtNetwork(const std::string& url, std::uint64_t maxBytes) {
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    // Declared after the access manager, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    std::string body;
    bool tooLarge = false;
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        auto chunk = reply->readAll();
        if (body.size() + static_cast<std::uint64_t>(chunk.size()) > maxBytes) {
            tooLarge = true;
            // Aborting leads to finished, which ends the loop; the flag keeps the result a failure
            // however the abort is reported.
            reply->abort();
            return;
        }
        body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that already finished would never emit finished again, so the loop is skipped for
    // it.
    if (!reply->isFinished()) loop.exec();
    if (tooLarge || reply->error() != QNetworkReply::NoError) return std::nullopt;
    auto rest = reply->readAll();
    // Data still unread when the loop ended also counts toward the limit. With 60,000 bytes held
    // and maxBytes of 65,536, a 6,000-byte remainder fails.
    if (body.size() + static_cast<std::uint64_t>(rest.size()) > maxBytes) return std::nullopt;
    body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    return body;
}

} // namespace kivo
