// Device login against the development account service in-process, over real HTTP: both phases,
// every way the exchange can end, and the authenticator that is spent afterwards.

#include "accountfixture.h"

#include <VantroAccount/challengeresponseauthenticator.h>
#include <VantroNetwork/networkaccessmanager.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using vn::account::AbstractAuthenticator;
using vn::account::ChallengeResponseAuthenticator;
using vn::crypto::PrivateKey;

static const QString HostInfo = QStringLiteral("kiosk-3 [0a1b2c3d4e5f60718293a4b5c6d7e8f9]");
// What the phase-1 answer is replaced with in some rows: a challenge of 32 known bytes encrypted
// to the demo key, without the "id" the service would give it.
static const QByteArray Secret(32, '\x5a');

class TestChallengeResponseAuthenticator : public QObject
{
    Q_OBJECT
    AccountFixture m_fixture;
    PrivateKey m_demoKey;

    QList<QJsonObject> sentBodies() const
    {
        QList<QJsonObject> bodies;
        for (const auto &request : m_fixture.service.journal()) {
            bodies.append(QJsonDocument::fromJson(request.body).object());
        }
        return bodies;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fixture.start(1.0));
        QFile file(QStringLiteral(DEMO_DEVICE_KEY));
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_demoKey = PrivateKey(file.readAll());
        QVERIFY(m_demoKey.isValid());
    }

    void cleanup()
    {
        m_fixture.service.clearFaults();
        m_fixture.service.setChallengeLifetime(vn::devservice::DevService::DefaultChallengeLifetime);
    }

    // "phaseOneAnswer" replaces the service's answer to phase 1 ("secret" stands for the known
    // challenge); "spent": a later start() of the same authenticator reports Busy instead of sending.
    void login_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("phaseOneFault");
        QTest::addColumn<QByteArray>("phaseOneAnswer");
        QTest::addColumn<int>("challengeLifetime");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("spent");

        const int success = AbstractAuthenticator::Success;
        const int refused = AbstractAuthenticator::AuthenticationFailed;
        const int requestFailed = AbstractAuthenticator::RequestFailed;
        const int serviceFailure = AbstractAuthenticator::ServiceFailure;
        QTest::newRow("demo key") << "demo" << 0 << QByteArray() << 60000 << success << 2 << false;
        QTest::newRow("unknown key") << "other" << 0 << QByteArray() << 60000 << refused << 1 << false;
        QTest::newRow("no key") << "none" << 0 << QByteArray() << 60000
                                << int(AbstractAuthenticator::InvalidLoginData) << 0 << false;
        QTest::newRow("challenge expired before the answer")
            << "demo" << 0 << QByteArray() << 0 << refused << 2 << false;
        QTest::newRow("phase 1: 403") << "demo" << 403 << QByteArray() << 60000 << refused << 1 << false;
        QTest::newRow("phase 1: 404")
            << "demo" << 404 << QByteArray() << 60000 << requestFailed << 1 << false;
        QTest::newRow("phase 1: 500")
            << "demo" << 500 << QByteArray() << 60000 << serviceFailure << 1 << false;
        QTest::newRow("phase 1: 302") << "demo" << 302 << QByteArray() << 60000
                                      << int(AbstractAuthenticator::ServiceUnavailable) << 1 << false;
        QTest::newRow("phase 1: no challenge")
            << "demo" << 0 << QByteArray(R"({"id": "c-1"})") << 60000 << serviceFailure << 1 << true;
        QTest::newRow("phase 1: a challenge for another key")
            << "demo" << 0 << QByteArray(R"({"id": "c-1", "challenge": "AAECAwQF"})") << 60000
            << requestFailed << 1 << true;
        // Decrypted and sent back with an empty id, which the service knows nothing of.
        QTest::newRow("phase 1: a challenge without id")
            << "demo" << 0 << QByteArray("secret") << 60000 << refused << 2 << false;
    }

    void login()
    {
        QFETCH(QString, key);
        QFETCH(int, phaseOneFault);
        QFETCH(QByteArray, phaseOneAnswer);
        QFETCH(int, challengeLifetime);
        QFETCH(int, status);
        QFETCH(int, requests);
        QFETCH(bool, spent);

        ChallengeResponseAuthenticator authenticator;
        authenticator.setNetwork(vn::network::NetworkAccessManager::sharedInstance());
        authenticator.setHostInfo(HostInfo);
        authenticator.setPersistent(true);
        if (key != QLatin1String("none")) {
            authenticator.setPrivateKey(key == QLatin1String("demo") ? m_demoKey : PrivateKey(1, 2048));
        }
        vn::devservice::Fault fault;
        fault.path = QStringLiteral("api/v1/authenticate");
        fault.status = phaseOneFault;
        fault.body =
            phaseOneAnswer == "secret"
                ? QJsonDocument(
                      QJsonObject{{"challenge",
                                   QString::fromLatin1(m_demoKey.publicKey().encrypt(Secret).toBase64())}})
                      .toJson()
                : phaseOneAnswer;
        if (fault.status || !fault.body.isEmpty()) {
            m_fixture.service.addFault(fault);
        }
        m_fixture.service.setChallengeLifetime(challengeLifetime);
        m_fixture.service.clearJournal();
        if (status == AbstractAuthenticator::RequestFailed && requests == 1 && !phaseOneFault) {
            // The whole line is the key's own reason, as it gives it for the same challenge.
            PrivateKey probe = m_demoKey;
            probe.decrypt(QByteArray::fromBase64("AAECAwQF"));
            QTest::ignoreMessage(QtCriticalMsg, qPrintable(probe.errorString()));
        }

        QSignalSpy finished(&authenticator, &AbstractAuthenticator::finished);
        authenticator.start();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(int(finished.at(0).at(0).value<AbstractAuthenticator::Status>()), status);
        QCOMPARE(finished.at(0).at(1).value<vn::account::AccessToken>().isValid(),
                 status == AbstractAuthenticator::Success);

        const QList<QJsonObject> bodies = sentBodies();
        QCOMPARE(bodies.size(), requests);
        const QString fingerprint = QString::fromLatin1(
            authenticator.privateKey().fingerPrint(QCryptographicHash::Sha256).toBase64());
        if (requests >= 1) {
            // The question names the key and nothing else.
            QCOMPARE(bodies.at(0), QJsonObject({{"authType", "challenge-response"},
                                                {"phase", "challenge"},
                                                {"fingerprint", fingerprint}}));
        }
        if (requests == 2) {
            QCOMPARE(bodies.at(1).keys(), QStringList({"authType", "challenge", "challengeId", "hostInfo",
                                                       "persistent", "phase"}));
            QCOMPARE(bodies.at(1).value("phase"), "response");
            QCOMPARE(bodies.at(1).value("hostInfo"), HostInfo);
            QCOMPARE(bodies.at(1).value("persistent"), true);
            if (phaseOneAnswer == "secret") {
                QCOMPARE(bodies.at(1).value("challengeId"), "");
                QCOMPARE(bodies.at(1).value("challenge"), QString::fromLatin1(Secret.toBase64()));
            }
        }

        // Once more with the same authenticator: a spent one refuses, any other sends afresh.
        m_fixture.service.clearFaults();
        m_fixture.service.clearJournal();
        authenticator.start();
        if (spent) {
            QCOMPARE(finished.size(), 2);
            QCOMPARE(finished.at(1).at(0).value<AbstractAuthenticator::Status>(),
                     AbstractAuthenticator::Busy);
            QTest::qWait(20);
            QVERIFY(m_fixture.service.journal().isEmpty());
        } else if (requests > 0) {
            QTRY_COMPARE(finished.size(), 2);
            QVERIFY(!m_fixture.service.journal().isEmpty());
        }
    }

    // The key is set once per key, whichever way it arrives; a file that opens no key changes nothing.
    void key_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("changed");
        QTest::newRow("the same key") << "plain.pem"
                                      << "" << true << false;
        QTest::newRow("encrypted, right passphrase") << "other.pem"
                                                     << "open sesame" << true << true;
        QTest::newRow("encrypted, wrong passphrase") << "other.pem"
                                                     << "sesame" << false << false;
        QTest::newRow("no such file") << "missing.pem"
                                      << "" << false << false;
        QTest::newRow("not a key") << "note.txt"
                                   << "" << false << false;
    }

    void key()
    {
        QFETCH(QString, file);
        QFETCH(QString, passphrase);
        QFETCH(bool, loaded);
        QFETCH(bool, changed);

        QTemporaryDir folder;
        const auto write = [&folder](const char *name, const QByteArray &content) {
            QFile out(folder.filePath(QLatin1String(name)));
            return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
        };
        QVERIFY(write("plain.pem", m_demoKey.toPEM()));
        QVERIFY(write("other.pem", PrivateKey(1, 2048).toEncryptedPEM(QStringLiteral("open sesame"))));
        QVERIFY(write("note.txt", "-----BEGIN PRIVATE KEY-----\nnot really\n"));

        ChallengeResponseAuthenticator authenticator;
        QSignalSpy keyChanged(&authenticator, &ChallengeResponseAuthenticator::privateKeyChanged);
        authenticator.setPrivateKey(m_demoKey);
        authenticator.setPrivateKey(PrivateKey(m_demoKey.toPEM())); // another object, the same key
        QCOMPARE(keyChanged.size(), 1);
        if (!loaded) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(file)));
        }
        QCOMPARE(authenticator.loadPrivateKey(QUrl::fromLocalFile(folder.filePath(file)), passphrase),
                 loaded);
        QCOMPARE(keyChanged.size(), changed ? 2 : 1);
        QCOMPARE(authenticator.privateKey().toPEM() == m_demoKey.toPEM(), !changed);
    }
};

QTEST_GUILESS_MAIN(TestChallengeResponseAuthenticator)
#include "tst_challengeresponseauthenticator.moc"
