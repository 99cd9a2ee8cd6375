// The real vantro-sign program: its files, printed bytes and exit codes are its interface.
#include "testio.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vn::test;

constexpr char Passphrase[] = "correct horse battery staple"; // key B's, in TEST_PASSPHRASE
constexpr char WrongPassphrase[] = "not the passphrase";

class TestVantroSign : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;      // a.pem (plain, made under umask 000), b.pem (encrypted), their .pub.pem
    QByteArray m_keygenOutput;   // what keygen printed for a.pem
    QJsonObject m_signed;        // record.json signed with a.pem
    QList<QByteArray> m_secrets; // private key lines and passphrases, never to be printed
    QByteArray m_printed;        // everything the program printed during the current test

    QString path(const QString &name) const { return m_folder.filePath(name); }

    /// Runs vantro-sign with @p commandLine split at spaces; @DIR@ stands for the test's folder.
    ProcessResult run(QString commandLine, const QByteArray &input = QByteArray())
    {
        commandLine.replace("@DIR@", m_folder.path());
        const ProcessResult result =
            runProcess(VANTRO_SIGN_PROGRAM, commandLine.split(' ', Qt::SkipEmptyParts), input);
        m_printed += result.out + result.err;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TEST_PASSPHRASE", Passphrase);
        qputenv("TEST_WRONG_PASSPHRASE", WrongPassphrase);
        qunsetenv("TEST_UNSET");
        QVERIFY(writeFile(path("record.json"), R"({"user": "ada@example.org", "quota": 1e3, "roles": )"
                                               R"(["admin"], "note": "caf\u00e9 \ud83d\ude00"})"));
        // B replaces a world-readable file, whose mode must not carry over to the key.
        QVERIFY(writeFile(path("b.pem"), "old contents") &&
                QFile::setPermissions(path("b.pem"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::ReadOther));
        // Under umask 000, anything not created owner-only comes out world-readable.
        const mode_t previousUmask = ::umask(0);
        const ProcessResult a = run("keygen --bits 2048 --out @DIR@/a.pem --public-out @DIR@/a.pub.pem");
        ::umask(previousUmask);
        QCOMPARE(a.exitCode, 0);
        m_keygenOutput = a.out;
        QCOMPARE(run("keygen --bits=2048 --out @DIR@/b.pem --public-out @DIR@/b.pub.pem --force "
                     "--passphrase-env TEST_PASSPHRASE")
                     .exitCode,
                 0);
        const ProcessResult signature = run("sign --key @DIR@/a.pem @DIR@/record.json");
        QCOMPARE(signature.exitCode, 0);
        m_signed = QJsonDocument::fromJson(signature.out).object();
        // The base64 lines of both private keys.
        m_secrets << Passphrase << WrongPassphrase << readFile(path("a.pem")).split('\n').mid(1, 20)
                  << readFile(path("b.pem")).split('\n').mid(1, 20);
        QVERIFY(m_secrets.size() == 42 && m_secrets.last().size() == 64);
    }

    void cleanup()
    {
        for (const QByteArray &secret : qAsConst(m_secrets)) {
            QVERIFY2(!m_printed.contains(secret), "the program printed a secret");
        }
        m_printed.clear();
    }

    void keygen()
    {
        // Nothing but the four keys and the record: no temporary file is left behind.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
        for (const auto &[name, header] : {std::pair("a", "-----BEGIN PRIVATE KEY-----\n"),
                                           std::pair("b", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n")}) {
            struct stat status = {};
            QVERIFY(::stat(qPrintable(path(name + QString(".pem"))), &status) == 0);
            QCOMPARE(status.st_mode & 0777, 0600u);
            QVERIFY(readFile(path(name + QString(".pem"))).startsWith(header));
        }
        QVERIFY(m_keygenOutput.contains("SHA-256 fingerprint: " + run("fingerprint @DIR@/a.pem").out));
    }

    void signAndVerify_data()
    {
        QTest::addColumn<QString>("signCommand");
        QTest::addColumn<QString>("verifyKey");
        QTest::newRow("indented") << QString("sign --key @DIR@/a.pem -") << QString("a.pub.pem");
        QTest::newRow("compact, checked with the private key")
            << QString("sign --compact --key @DIR@/a.pem") << QString("a.pem");
        QTest::newRow("encrypted key")
            << QString("sign --key @DIR@/b.pem --passphrase-env TEST_PASSPHRASE") << QString("b.pub.pem");
    }

    void signAndVerify()
    {
        QFETCH(QString, signCommand);
        QFETCH(QString, verifyKey);
        QJsonObject record = m_signed;
        const ProcessResult signature = run(signCommand, QJsonDocument(record).toJson());
        QVERIFY(signature.exitCode == 0 && signature.err.isEmpty());
        QCOMPARE(signature.out.count('\n') == 1, signCommand.contains("--compact"));
        QJsonObject signedRecord = QJsonDocument::fromJson(signature.out).object();
        QVERIFY(signedRecord.take("signature") != record.take("signature")); // replaced, not kept
        QCOMPARE(signedRecord, record);
        QCOMPARE(run("verify --key @DIR@/" + verifyKey, signature.out).out, QByteArray("signature OK\n"));
    }

    // Every command once: its exit code, what a success prints exactly (of a usage text, how it
    // begins), and which reason a failure gives on its one line of standard error.
    void commands_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("expected");
        const auto row = [](const char *name, const QString &commandLine, int exitCode,
                            const QByteArray &expected, const QByteArray &input = {}) {
            QTest::newRow(name) << commandLine << input << exitCode << expected;
        };
        row("help", "--help", 0, "Usage: vantro-sign COMMAND");
        row("no command", "", 2, "no command given");
        row("unknown command", "encrypt", 2, "unknown command \"encrypt\"");
        row("option before the command", "--key @DIR@/a.pem sign", 2, "unknown option --key");
        row("two input files", "verify --key @DIR@/a.pem @DIR@/record.json -", 2, "unexpected argument");
        row("too few bits", "keygen --bits 1024 --out @DIR@/c.pem", 2, "--bits must be a number");
        row("same file twice", "keygen --bits 2048 --out @DIR@/c.pem --public-out @DIR@/c.pem", 2,
            "--out and --public-out name the same file");
        row("existing key file", "keygen --bits 2048 --out @DIR@/a.pem", 1, "@DIR@/a.pem already exists");
        row("missing key file", "verify --key @DIR@/x.pem @DIR@/record.json", 1,
            "cannot read key file @DIR@/x.pem: No such file or directory");
        row("not a key", "fingerprint @DIR@/record.json", 1, "holds no PEM key");
        row("signing with a public key", "sign --key @DIR@/a.pub.pem @DIR@/record.json", 1,
            "signing needs the private key");
        row("encrypted key without passphrase", "fingerprint @DIR@/b.pem", 1, "is encrypted");
        row("wrong passphrase", "sign --key @DIR@/b.pem --passphrase-env TEST_WRONG_PASSPHRASE", 1,
            "cannot use key file @DIR@/b.pem: ", "{}");
        row("passphrase variable not set", "fingerprint --passphrase-env TEST_UNSET @DIR@/b.pem", 1,
            "TEST_UNSET (--passphrase-env) is not set");
        row("missing input file", "canonicalize @DIR@/none.json", 1,
            "cannot read input file @DIR@/none.json: No such file or directory");
        row("malformed JSON", "sign --key @DIR@/a.pem", 1,
            "input is not a JSON object: unterminated object at offset 9", "{\"a\": 1,, }");
        row("array where an object is needed", "sign --key @DIR@/a.pem", 1,
            "input is not a JSON object: the document is an array", "[1, 2]");

        const QString verify = "verify --key @DIR@/a.pub.pem";
        QJsonObject changed = m_signed;
        // Member order, white space and the spelling of numbers are not signed.
        const QByteArray signature = changed.take("signature").toString().toLatin1();
        QJsonObject rest = changed;
        rest.remove("quota");
        row("verify, reformatted", verify, 0, "signature OK\n",
            "{ \"signature\": \"" + signature + "\",\n  \"quota\" : 1000.0," +
                QJsonDocument(rest).toJson(QJsonDocument::Compact).mid(1));
        row("verify, no signature", verify, 1, "verification failed: the object has no \"signature\" member",
            QJsonDocument(changed).toJson());
        changed.insert("signature", 42);
        row("verify, signature not a string", verify, 1, "verification failed: \"signature\" is not a string",
            QJsonDocument(changed).toJson());
        changed.insert("signature", QString::fromLatin1(signature));
        changed.insert("quota", 1001);
        row("verify, changed value", verify, 1, "verification failed: the signature does not match",
            QJsonDocument(changed).toJson());

        // The vectors are the library's test; here the program passes one through from standard input.
        const QString vectors = VANTRO_TEST_DATA_DIR "/jcs/";
        row("canonicalize standard input", "canonicalize", 0, readFile(vectors + "output/structures.json"),
            readFile(vectors + "input/structures.json"));

        // What the peer makes of the public key files: their DER SubjectPublicKeyInfo.
        const auto peer = [this](const char *key, QCryptographicHash::Algorithm algorithm) -> QByteArray {
            const QStringList arguments{"pkey", "-pubin", "-outform", "der", "-in", path(key)};
            return QCryptographicHash::hash(runProcess("openssl", arguments).out, algorithm).toBase64() +
                   '\n';
        };
        row("fingerprint of a public key", "fingerprint @DIR@/a.pub.pem", 0,
            peer("a.pub.pem", QCryptographicHash::Sha256));
        row("SHA-1 fingerprint of a private key", "fingerprint --sha1 @DIR@/a.pem", 0,
            peer("a.pub.pem", QCryptographicHash::Sha1));
        row("fingerprint of an encrypted key", "fingerprint --passphrase-env TEST_PASSPHRASE @DIR@/b.pem", 0,
            peer("b.pub.pem", QCryptographicHash::Sha256));
    }

    void commands()
    {
        QFETCH(QString, commandLine);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, expected);
        expected.replace("@DIR@", m_folder.path().toUtf8());
        QVERIFY(expected.size() > 1);
        const ProcessResult result = run(commandLine, input);
        QCOMPARE(result.exitCode, exitCode);
        if (exitCode == 0) {
            QCOMPARE(expected.startsWith("Usage: ") ? result.out.left(expected.size()) : result.out,
                     expected);
            QVERIFY(result.err.isEmpty());
            return;
        }
        QVERIFY(result.out.isEmpty());
        // One line with the program's name first; a usage error adds the usage.
        QVERIFY2(result.err.startsWith("vantro-sign: ") && result.err.contains(expected),
                 result.err.constData());
        QVERIFY2(exitCode == 1 ? result.err.count('\n') == 1 : result.err.contains("\n\nUsage: vantro-sign"),
                 result.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestVantroSign)
#include "tst_vantrosign.moc"
