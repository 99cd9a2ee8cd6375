#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Two passphrases in the program's environment: the right one for key B and a wrong one.
constexpr char Passphrase[] = "correct horse battery staple";
constexpr char WrongPassphrase[] = "not the passphrase";

struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

mode_t fileMode(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

QByteArray runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                      int *exitCode = nullptr, QByteArray *err = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEST_PASSPHRASE"), QLatin1String(Passphrase));
    environment.insert(QStringLiteral("TEST_WRONG_PASSPHRASE"), QLatin1String(WrongPassphrase));
    environment.remove(QStringLiteral("TEST_UNSET"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    if (exitCode)
        *exitCode = finished ? process.exitCode() : -1;
    if (err)
        *err = process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace

/// Runs the real program: its files, printed bytes and exit codes are its interface.
class TestVantroSign : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;      // a.pem (plain, made under umask 000), b.pem (encrypted), their .pub.pem
    QByteArray m_keygenOutput;   // what keygen printed for a.pem
    QList<QByteArray> m_secrets; // private key lines and passphrases, never to be printed
    QByteArray m_printed;        // everything the program printed during the current test

    QString path(const QString &name) const { return m_folder.filePath(name); }

    /// Runs vantro-sign with @p commandLine split at spaces; @DIR@ stands for the test's folder.
    Result run(const QString &commandLine, const QByteArray &input = QByteArray())
    {
        QString expanded = commandLine;
        expanded.replace(QLatin1String("@DIR@"), m_folder.path());
        Result result;
        result.out = runProgram(QStringLiteral(VANTRO_SIGN_PROGRAM),
                                expanded.split(QLatin1Char(' '), Qt::SkipEmptyParts), input, &result.exitCode,
                                &result.err);
        m_printed += result.out + result.err;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo(QStringLiteral(VANTRO_SIGN_PROGRAM)).isExecutable());
        QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty());
        QVERIFY(m_folder.isValid());
        QVERIFY(writeAll(path(QStringLiteral("record.json")),
                         R"({"user": "ada@example.org", "quota": 1e3, "roles": ["admin", "ops"],
                             "note": "caf\u00e9 \ud83d\ude00", "nested": {"b": true, "a": null}})"));

        // Under umask 000, anything not created owner-only comes out world-readable.
        const mode_t previousUmask = ::umask(0);
        const Result a =
            run(QStringLiteral("keygen --bits 2048 --out @DIR@/a.pem --public-out @DIR@/a.pub.pem"));
        ::umask(previousUmask);
        QCOMPARE(a.exitCode, 0);
        m_keygenOutput = a.out;

        // B replaces a world-readable file, whose mode must not carry over to the key.
        QVERIFY(writeAll(path(QStringLiteral("b.pem")), "old contents"));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("b.pem")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(
            run(QStringLiteral("keygen --bits=2048 --out @DIR@/b.pem --public-out @DIR@/b.pub.pem --force "
                               "--passphrase-env TEST_PASSPHRASE"))
                .exitCode,
            0);

        m_secrets << Passphrase << WrongPassphrase;
        for (const QString &key : {QStringLiteral("a.pem"), QStringLiteral("b.pem")}) {
            for (const QByteArray &line : readAll(path(key)).split('\n')) {
                if (!line.startsWith("-----") && line.size() > 16)
                    m_secrets << line;
            }
        }
        QVERIFY(m_secrets.size() > 20);
    }

    void cleanup()
    {
        for (const QByteArray &secret : qAsConst(m_secrets))
            QVERIFY2(!m_printed.contains(secret), "the program printed a secret");
        m_printed.clear();
    }

    void keygenFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("new key under umask 000") << "a.pem" << QByteArray("-----BEGIN PRIVATE KEY-----");
        QTest::newRow("encrypted key replacing a 0644 file")
            << "b.pem" << QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----");
    }

    void keygenFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, header);
        QVERIFY(readAll(path(name)).startsWith(header));
        QCOMPARE(fileMode(path(name)), mode_t(0600));
        QVERIFY(readAll(path(QStringLiteral("a.pub.pem"))).startsWith("-----BEGIN PUBLIC KEY-----"));
        // Nothing but the four keys and the record: no temporary file is left behind.
        QCOMPARE(QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }

    void keygenRefusesToOverwrite()
    {
        const QByteArray before = readAll(path(QStringLiteral("a.pem")));
        const Result result = run(QStringLiteral("keygen --bits 2048 --out @DIR@/a.pem"));
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.err.contains("already exists"));
        QCOMPARE(readAll(path(QStringLiteral("a.pem"))), before);
    }

    void signAndVerify_data()
    {
        QTest::addColumn<QString>("signCommand");
        QTest::addColumn<QString>("verifyCommand");
        QTest::newRow("files") << "sign --key @DIR@/a.pem @DIR@/input.json"
                               << "verify --key @DIR@/a.pub.pem @DIR@/signed.json";
        QTest::newRow("standard input") << "sign --key @DIR@/a.pem -"
                                        << "verify --key @DIR@/a.pub.pem";
        QTest::newRow("compact, verified with the private key") << "sign --compact --key @DIR@/a.pem"
                                                                << "verify --key @DIR@/a.pem -";
        QTest::newRow("encrypted key")
            << "sign --key @DIR@/b.pem --passphrase-env TEST_PASSPHRASE @DIR@/input.json"
            << "verify --key @DIR@/b.pub.pem @DIR@/signed.json";
    }

    void signAndVerify()
    {
        QFETCH(QString, signCommand);
        QFETCH(QString, verifyCommand);

        // An old signature is replaced, not kept.
        QJsonObject record = QJsonDocument::fromJson(readAll(path(QStringLiteral("record.json")))).object();
        record.insert(QLatin1String("signature"), QLatin1String("c3RhbGU="));
        const QByteArray input = QJsonDocument(record).toJson();
        QVERIFY(writeAll(path(QStringLiteral("input.json")), input));

        const Result signature = run(signCommand, input);
        QCOMPARE(signature.exitCode, 0);
        QVERIFY(signature.err.isEmpty());
        QCOMPARE(signature.out.count('\n') == 1, signCommand.contains(QLatin1String("--compact")));
        QJsonObject signedRecord = QJsonDocument::fromJson(signature.out).object();
        QCOMPARE(signedRecord.value(QLatin1String("signature")).toString().size(), 344); // 256 bytes
        signedRecord.remove(QLatin1String("signature"));
        record.remove(QLatin1String("signature"));
        QCOMPARE(signedRecord, record);

        QVERIFY(writeAll(path(QStringLiteral("signed.json")), signature.out));
        const Result verification = run(verifyCommand, signature.out);
        QCOMPARE(verification.exitCode, 0);
        QCOMPARE(verification.out, QByteArray("signature OK\n"));
    }

    void verifyRejects_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("reason"); // empty when the signature still verifies
        const QByteArray mismatch("does not match");
        QTest::newRow("untouched") << ""
                                   << "a.pub.pem" << QByteArray();
        QTest::newRow("reformatted and reordered") << "reformat"
                                                   << "a.pub.pem" << QByteArray();
        QTest::newRow("changed value") << "value"
                                       << "a.pub.pem" << mismatch;
        QTest::newRow("added member") << "member"
                                      << "a.pub.pem" << mismatch;
        QTest::newRow("altered signature") << "signature"
                                           << "a.pub.pem" << mismatch;
        QTest::newRow("no signature") << "unsigned"
                                      << "a.pub.pem" << QByteArray("no \"signature\" member");
        QTest::newRow("signature not a string") << "number"
                                                << "a.pub.pem" << QByteArray("is not a string");
        QTest::newRow("wrong key") << ""
                                   << "b.pub.pem" << mismatch;
    }

    void verifyRejects()
    {
        QFETCH(QString, change);
        QFETCH(QString, key);
        QFETCH(QByteArray, reason);

        const Result signature = run(QStringLiteral("sign --key @DIR@/a.pem @DIR@/record.json"));
        QCOMPARE(signature.exitCode, 0);
        QByteArray text = signature.out;
        QJsonObject object = QJsonDocument::fromJson(text).object();
        const QString original = object.value(QLatin1String("signature")).toString();
        QString altered = original;
        altered[5] = original.at(5) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        if (change == QLatin1String("reformat")) {
            // Member order, white space and the spelling of numbers are not signed.
            object.remove(QLatin1String("signature"));
            object.remove(QLatin1String("quota"));
            text = "{ \"signature\": \"" + original.toLatin1() + "\",\n  \"quota\" : 1000.0," +
                   QJsonDocument(object).toJson(QJsonDocument::Compact).mid(1);
        } else if (!change.isEmpty()) {
            if (change == QLatin1String("value"))
                object.insert(QLatin1String("quota"), 1001);
            else if (change == QLatin1String("member"))
                object.insert(QLatin1String("admin"), true);
            else if (change == QLatin1String("signature"))
                object.insert(QLatin1String("signature"), altered);
            else if (change == QLatin1String("unsigned"))
                object.remove(QLatin1String("signature"));
            else if (change == QLatin1String("number"))
                object.insert(QLatin1String("signature"), 42);
            text = QJsonDocument(object).toJson();
        }
        QVERIFY(writeAll(path(QStringLiteral("tampered.json")), text));

        const Result verification = run(QStringLiteral("verify --key @DIR@/%1 @DIR@/tampered.json").arg(key));
        if (reason.isEmpty()) {
            QCOMPARE(verification.exitCode, 0);
            QCOMPARE(verification.out, QByteArray("signature OK\n"));
        } else {
            QCOMPARE(verification.exitCode, 1);
            QVERIFY(verification.out.isEmpty());
            QVERIFY2(verification.err.startsWith("vantro-sign: verification failed: ") &&
                         verification.err.contains(reason) && verification.err.count('\n') == 1,
                     verification.err.constData());
        }
    }

    void canonicalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("fromStdin");
        const QStringList names =
            QDir(QStringLiteral(VANTRO_TEST_DATA_DIR "/jcs/input")).entryList({"*.json"});
        QVERIFY(names.size() >= 6);
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << name << false;
        QTest::newRow("standard input") << "structures.json" << true;
    }

    void canonicalize()
    {
        QFETCH(QString, input);
        QFETCH(bool, fromStdin);
        const QString vectors = QStringLiteral(VANTRO_TEST_DATA_DIR "/jcs/");
        const QByteArray expected = readAll(vectors + QLatin1String("output/") + input);
        QVERIFY(!expected.isEmpty());
        const Result result = fromStdin
                                  ? run(QStringLiteral("canonicalize"), readAll(vectors + "input/" + input))
                                  : run(QStringLiteral("canonicalize ") + vectors + "input/" + input);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, expected);
    }

    void fingerprint_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("opensslOptions");
        QTest::addColumn<QString>("digest");
        QTest::newRow("public key") << "a.pub.pem"
                                    << "" << QStringList{"-pubin"} << "-sha256";
        QTest::newRow("private key") << "a.pem"
                                     << "" << QStringList() << "-sha256";
        QTest::newRow("private key, SHA-1") << "a.pem"
                                            << "--sha1" << QStringList() << "-sha1";
        QTest::newRow("encrypted private key") << "b.pem"
                                               << "--passphrase-env TEST_PASSPHRASE"
                                               << QStringList{"-passin", "env:TEST_PASSPHRASE"} << "-sha256";
    }

    void fingerprint()
    {
        QFETCH(QString, key);
        QFETCH(QString, options);
        QFETCH(QStringList, opensslOptions);
        QFETCH(QString, digest);

        // openssl pkey -pubout -outform der | openssl dgst -binary | base64
        const QString openssl = QStringLiteral("openssl");
        const QByteArray der = runProgram(
            openssl, QStringList{"pkey", "-in", path(key), "-pubout", "-outform", "der"} + opensslOptions,
            {});
        QVERIFY(der.size() > 256);
        const QByteArray expected = runProgram(openssl, {"dgst", digest, "-binary"}, der).toBase64();

        const Result result = run(QStringLiteral("fingerprint %1 @DIR@/%2").arg(options, key));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, expected + '\n');
        if (key == QLatin1String("a.pem") && digest == QLatin1String("-sha256"))
            QVERIFY(m_keygenOutput.contains("SHA-256 fingerprint: " + result.out));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        const auto row = [](const char *name, const char *commandLine, const QByteArray &input, int exitCode,
                            const char *message) {
            QTest::newRow(name) << QString::fromUtf8(commandLine) << input << exitCode << QByteArray(message);
        };
        row("help", "--help", "", 0, "Usage: vantro-sign COMMAND");
        row("help of a command", "sign --help", "", 0, "Usage: vantro-sign sign --key");
        row("no command", "", "", 2, "no command given");
        row("unknown command", "encrypt", "", 2, "unknown command \"encrypt\"");
        row("option before the command", "--key @DIR@/a.pem sign", "", 2, "unknown option --key");
        row("unknown option", "sign --key @DIR@/a.pem --detached", "", 2, "Unknown option 'detached'");
        row("option without its value", "verify --key", "", 2, "Missing value after '--key'");
        row("sign without a key", "sign @DIR@/record.json", "", 2, "sign needs --key");
        row("two input files", "verify --key @DIR@/a.pem @DIR@/record.json -", "", 2, "unexpected argument");
        row("fingerprint without a key", "fingerprint", "", 2, "fingerprint needs a key file");
        row("keygen without --out", "keygen --bits 2048", "", 2, "keygen needs --out");
        row("too few bits", "keygen --bits 1024 --out @DIR@/c.pem", "", 2, "--bits must be a number");
        row("same file twice", "keygen --bits 2048 --out @DIR@/c.pem --public-out @DIR@/c.pem", "", 2,
            "--out and --public-out name the same file");
        row("missing key file", "verify --key @DIR@/x.pem @DIR@/record.json", "", 1,
            "vantro-sign: cannot read key file @DIR@/x.pem: No such file or directory");
        row("not a key", "fingerprint @DIR@/record.json", "", 1, "holds no PEM key");
        row("signing with a public key", "sign --key @DIR@/a.pub.pem @DIR@/record.json", "", 1,
            "signing needs the private key");
        row("encrypted key without passphrase", "fingerprint @DIR@/b.pem", "", 1, "is encrypted");
        row("wrong passphrase", "sign --key @DIR@/b.pem --passphrase-env TEST_WRONG_PASSPHRASE", "{}", 1,
            "cannot use key file @DIR@/b.pem: ");
        row("passphrase variable not set", "fingerprint --passphrase-env TEST_UNSET @DIR@/b.pem", "", 1,
            "TEST_UNSET (--passphrase-env) is not set");
        row("missing input file", "canonicalize @DIR@/none.json", "", 1,
            "cannot read input file @DIR@/none.json: No such file or directory");
        row("malformed JSON", "sign --key @DIR@/a.pem", "{\"a\": 1,, }", 1,
            "input is not a JSON object: unterminated object at offset 9");
        row("empty input", "verify --key @DIR@/a.pub.pem -", "", 1, "input is not a JSON object: ");
        row("array where an object is needed", "sign --key @DIR@/a.pem", "[1, 2]", 1,
            "input is not a JSON object: the document is an array");
    }

    void exitCodes()
    {
        QFETCH(QString, commandLine);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        message.replace("@DIR@", m_folder.path().toUtf8());

        const Result result = run(commandLine, input);
        QCOMPARE(result.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY(result.out.contains(message));
            QVERIFY(result.err.isEmpty());
            return;
        }
        QVERIFY(result.out.isEmpty());
        if (exitCode == 1) {
            // One line, the program's name first.
            QVERIFY2(result.err.startsWith("vantro-sign: ") && result.err.count('\n') == 1,
                     result.err.constData());
            QVERIFY2(result.err.contains(message), result.err.constData());
        } else {
            QVERIFY2(result.err.startsWith("vantro-sign: " + message), result.err.constData());
            QVERIFY(result.err.contains("\nUsage: vantro-sign"));
        }
    }
};

QTEST_GUILESS_MAIN(TestVantroSign)
#include "tst_vantrosign.moc"
