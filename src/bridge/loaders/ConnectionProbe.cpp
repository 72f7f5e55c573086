#include "bridge/loaders/ConnectionProbe.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <cctype>
#include <utility>

namespace Bridge {

namespace {

// The first bytes of an HTTP/1.x status line (RFC 9112 section 4).
constexpr char kHttpStatusStart[] = "HTTP/";
constexpr int kHttpStatusStartLength = 5;

}  // namespace

// One probe's sockets and steps. Every socket and timer is a child of
// `owner`, so dropping the probe ends them all and silences their signals.
struct ConnectionProbe::Private {
    enum class Step { Tls, Http };

    std::string scheme;
    std::string host;
    int port = 0;
    std::string pin;
    std::chrono::milliseconds stepTimeout{0};
    Done done;
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    QPointer<QSslSocket> socket;
    QPointer<QTimer> timer;
    // Whether the TCP connection of the running step was made.
    bool connected = false;
    bool tlsTried = false;
    bool httpTried = false;
    bool trusted = true;
    QByteArray answer;

    bool https() const { return scheme == "https"; }

    void finish(ProbeVerdict verdict) {
        stop();
        Done call = std::move(done);
        done = nullptr;
        if (call) call(verdict);
    }

    void stop() {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        if (socket) {
            QObject::disconnect(socket, nullptr, owner.get(), nullptr);
            socket->abort();
            socket->deleteLater();
        }
        timer = nullptr;
        socket = nullptr;
    }

    QSslSocket* newSocket() {
        stop();
        connected = false;
        socket = new QSslSocket(owner.get());
        timer = new QTimer(owner.get());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, owner.get(), [this] { onStepTimeout(); });
        timer->start(stepTimeout);
        QObject::connect(socket, &QSslSocket::connected, owner.get(), [this] { connected = true; });
        return socket;
    }

    ProbeVerdict verdict(ProbeVerdict::Kind kind, std::string detail = {}) const {
        ProbeVerdict v;
        v.kind = kind;
        v.detail = std::move(detail);
        return v;
    }

    // The step failed before it had an answer: either nothing could be
    // reached, or the port speaks the other language.
    void stepFailed(const std::string& detail) {
        if (!connected) {
            finish(verdict(ProbeVerdict::Kind::Unreachable, detail));
            return;
        }
        next();
    }

    void onStepTimeout() { stepFailed(connected ? "no answer in time" : "no connection in time"); }

    // The other step, when it was not tried yet; else nothing spoke.
    void next() {
        if (!httpTried) {
            startHttp();
        } else if (!tlsTried) {
            startTls();
        } else {
            finish(verdict(ProbeVerdict::Kind::NotHttp));
        }
    }

    void startTls() {
        tlsTried = true;
        if (!QSslSocket::supportsSsl()) {
            // Without the TLS library nothing more can be told.
            finish(verdict(ProbeVerdict::Kind::Unreachable, "TLS is not available to the viewer"));
            return;
        }
        trusted = true;
        QSslSocket* s = newSocket();
        s->setPeerVerifyMode(QSslSocket::VerifyPeer);
        s->setPeerVerifyName(QString::fromStdString(host));
        // The errors are noted and the handshake completed: nothing but the
        // handshake is sent, and the verdict decides what the client may do.
        QObject::connect(s, &QSslSocket::sslErrors, owner.get(), [this, s](const QList<QSslError>& errors) {
            if (!errors.isEmpty()) trusted = false;
            s->ignoreSslErrors();
        });
        QObject::connect(s, &QSslSocket::encrypted, owner.get(), [this, s] { onEncrypted(s); });
        QObject::connect(s, &QSslSocket::errorOccurred, owner.get(), [this, s](QAbstractSocket::SocketError) {
            stepFailed(s->errorString().toStdString());
        });
        s->connectToHostEncrypted(QString::fromStdString(host), static_cast<quint16>(port));
    }

    void onEncrypted(QSslSocket* s) {
        const QByteArray digest = s->peerCertificate().digest(QCryptographicHash::Sha256).toHex();
        ProbeVerdict v = verdict(ProbeVerdict::Kind::Reachable);
        v.fingerprint = digest.toStdString();
        if (!https()) {
            v.kind = ProbeVerdict::Kind::TlsPort;
        } else if (!pin.empty()) {
            if (v.fingerprint != pin) {
                v.kind = ProbeVerdict::Kind::ChangedCertificate;
                v.pinned = pin;
            }
        } else if (!trusted) {
            v.kind = ProbeVerdict::Kind::UntrustedCertificate;
        }
        finish(v);
    }

    void startHttp() {
        httpTried = true;
        answer.clear();
        QSslSocket* s = newSocket();
        QObject::connect(s, &QSslSocket::connected, owner.get(), [this, s] {
            const QByteArray request =
                "HEAD / HTTP/1.0\r\nHost: " + QByteArray::fromStdString(host) + "\r\n\r\n";
            s->write(request);
        });
        QObject::connect(s, &QSslSocket::readyRead, owner.get(), [this, s] {
            answer += s->readAll();
            if (answer.size() >= kHttpStatusStartLength) httpAnswered();
        });
        QObject::connect(s, &QSslSocket::errorOccurred, owner.get(), [this, s](QAbstractSocket::SocketError) {
            stepFailed(s->errorString().toStdString());
        });
        s->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    }

    void httpAnswered() {
        if (!answer.startsWith(kHttpStatusStart)) {
            next();
            return;
        }
        finish(verdict(https() ? ProbeVerdict::Kind::PlainHttpPort : ProbeVerdict::Kind::Reachable));
    }
};

ConnectionProbe::ConnectionProbe() : d_(std::make_unique<Private>()) {}

ConnectionProbe::~ConnectionProbe() {
    cancel();
}

std::shared_ptr<ConnectionProbe> ConnectionProbe::start(const std::string& scheme, const std::string& host,
                                                        int port, const std::string& pin, Done done,
                                                        std::chrono::milliseconds stepTimeout) {
    std::shared_ptr<ConnectionProbe> probe(new ConnectionProbe());
    Private& d = *probe->d_;
    d.scheme = scheme == "https" ? "https" : "http";
    d.host = host;
    d.port = port;
    d.pin = normalizeFingerprint(pin);
    d.stepTimeout = stepTimeout;
    d.done = std::move(done);
    // The scheme's own language first; the other one tells a wrong choice.
    if (d.https())
        d.startTls();
    else
        d.startHttp();
    return probe;
}

void ConnectionProbe::cancel() {
    if (!d_) return;
    d_->done = nullptr;
    d_->stop();
}

std::string ConnectionProbe::normalizeFingerprint(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return hex.size() == 64 ? hex : std::string();
}

std::string ConnectionProbe::displayFingerprint(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0) out.push_back(':');
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i]))));
    }
    return out;
}

std::string ConnectionProbe::describe(const ProbeVerdict& verdict, const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    switch (verdict.kind) {
        case ProbeVerdict::Kind::Reachable:
            return "Cannot log in to " + where + ".";
        case ProbeVerdict::Kind::Unreachable:
            return "Cannot reach " + where + (verdict.detail.empty() ? "." : ": " + verdict.detail + ".");
        case ProbeVerdict::Kind::PlainHttpPort:
            return where + " speaks plain HTTP, not HTTPS: choose HTTP for this server, or its HTTPS port.";
        case ProbeVerdict::Kind::TlsPort:
            return where + " speaks HTTPS, not plain HTTP: choose HTTPS for this server.";
        case ProbeVerdict::Kind::UntrustedCertificate:
            return "The certificate of " + where +
                   " is not signed by a trusted authority. SHA-256 fingerprint: " +
                   displayFingerprint(verdict.fingerprint) + ". Trust it only if it is the server's own.";
        case ProbeVerdict::Kind::ChangedCertificate:
            return "The certificate of " + where +
                   " has changed and was refused. Pinned SHA-256: " + displayFingerprint(verdict.pinned) +
                   ". Presented SHA-256: " + displayFingerprint(verdict.fingerprint) + ".";
        case ProbeVerdict::Kind::NotHttp:
            return where + " answers neither HTTPS nor HTTP.";
    }
    return "Cannot connect to " + where + ".";
}

}  // namespace Bridge
