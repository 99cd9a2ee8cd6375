#include <Vantro/locations.h>
#include <VantroAccount/accesstoken.h>
#include <VantroAccount/account.h>
#include <VantroAccount/profile.h>
#include <VantroCrypto/privatekey.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using vn::account::AccessToken;
using vn::account::Account;
using vn::account::Profile;
using vn::crypto::PrivateKey;

namespace {

// The process's own profile is "work"; a profile object with an empty name falls back to "default".
const QString WorkProfile = QStringLiteral("work");

// Set in the environment of a child run of this program that only reports the name of its
// process-wide profile: "unset" leaves the application property alone, "empty" sets it to "".
const char ProbeVariable[] = "TST_PROFILE_PROBE";

constexpr int MaximumEntrySize = 4 * 1024 * 1024;

QString folderOf(const QString &profileName)
{
    return vn::Locations::profileLocation().absoluteFilePath(profileName);
}

QString pathOf(const QString &profileName, const QString &entry)
{
    return QDir(folderOf(profileName)).absoluteFilePath(entry);
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// In octal, as ls and chmod show it.
QString modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QStringLiteral("missing");
    }
    return QString::number(info.st_mode & 07777, 8);
}

void expectProfileLog(const QString &name)
{
    QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Using profile ") + name));
}

// A profile object whose name is empty when it is initialised, the only way to build one with a
// name other than the application's.
Profile defaultProfile()
{
    expectProfileLog(WorkProfile);
    Profile work(Account::profile());
    expectProfileLog(WorkProfile);
    Profile emptied(std::move(work));
    expectProfileLog(Profile::DefaultProfileName);
    return Profile(work);
}

void clearFolder(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), 0700);
    QDir folder(path);
    const QFileInfoList contents =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : contents) {
        if (info.isDir() && !info.isSymLink()) {
            QDir(info.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(info.absoluteFilePath());
        }
    }
}

// Restores what a fault injected for one write changed, even when the test fails half-way.
class Fault
{
public:
    Fault(const QString &kind, const QString &folder)
        : m_kind(kind)
        , m_folder(QFile::encodeName(folder))
    {
        if (m_kind == QLatin1String("read-only folder")) {
            ::chmod(m_folder.constData(), 0500);
        } else if (m_kind == QLatin1String("file size limit")) {
            // Also binds root: the write stops short of the new content's size.
            ::getrlimit(RLIMIT_FSIZE, &m_limit);
            m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = m_limit;
            small.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
    }
    ~Fault()
    {
        if (m_kind == QLatin1String("read-only folder")) {
            ::chmod(m_folder.constData(), 0700);
        } else if (m_kind == QLatin1String("file size limit")) {
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
            std::signal(SIGXFSZ, m_previousHandler);
        }
    }

private:
    QString m_kind;
    QByteArray m_folder;
    struct rlimit m_limit = {};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QDir(vn::Locations::profileLocation().absolutePath()).removeRecursively();
        expectProfileLog(WorkProfile);
        QCOMPARE(Account::profile().name(), WorkProfile);
        QCOMPARE(&Account::profile(), &Account::profile());
    }

    void init()
    {
        clearFolder(folderOf(WorkProfile));
        clearFolder(folderOf(Profile::DefaultProfileName));
    }

    void nameFromApplicationProperty_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("name");
        QTest::newRow("property unset") << QStringLiteral("unset") << QStringLiteral("default");
        QTest::newRow("property empty") << QStringLiteral("empty") << QStringLiteral("default");
        QTest::newRow("property work") << QStringLiteral("work") << QStringLiteral("work");
    }

    void nameFromApplicationProperty()
    {
        QFETCH(QString, probe);
        QFETCH(QString, name);
        QTemporaryDir location;
        QVERIFY(location.isValid());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ProbeVariable), probe);
        environment.insert(QStringLiteral("VANTRO_PROFILE_LOCATION"), location.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), name);
        QCOMPARE(QDir(location.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{name});
        QCOMPARE(modeOf(QDir(location.path()).absoluteFilePath(name)), QStringLiteral("700"));
    }

    void constructorsInitializeAgain()
    {
        expectProfileLog(WorkProfile);
        Profile source(Account::profile());
        expectProfileLog(WorkProfile);
        const Profile moved(std::move(source));
        QCOMPARE(moved.name(), WorkProfile);
        QVERIFY(source.name().isEmpty());

        // A copy opens its folder afresh: a folder that has gone is made again.
        QVERIFY(QDir(folderOf(Profile::DefaultProfileName)).removeRecursively());
        expectProfileLog(Profile::DefaultProfileName);
        const Profile fallback(source);
        QCOMPARE(fallback.name(), Profile::DefaultProfileName);
        QCOMPARE(modeOf(folderOf(Profile::DefaultProfileName)), QStringLiteral("700"));
    }

    void assignmentKeepsFolder_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }

    void assignmentKeepsFolder()
    {
        QFETCH(bool, move);
        Profile target = defaultProfile();
        expectProfileLog(WorkProfile);
        Profile work(Account::profile());
        if (move) {
            target = std::move(work);
        } else {
            target = work;
        }
        QCOMPARE(target.name(), WorkProfile);
        QVERIFY(target.write(QStringLiteral("entry"), QByteArray("value")));
        QVERIFY(QFile::exists(pathOf(Profile::DefaultProfileName, QStringLiteral("entry"))));
        QVERIFY(!Account::profile().hasEntry(QStringLiteral("entry")));
        QCOMPARE(target.readBinary(QStringLiteral("entry")), QByteArray("value"));
    }

    void missingEntryReadsEmpty()
    {
        const Profile &profile = Account::profile();
        const QString entry = QStringLiteral("never-written");
        QVERIFY(!profile.hasEntry(entry));
        QVERIFY(profile.readBinary(entry).isEmpty());
        QVERIFY(profile.readString(entry).isEmpty());
        QVERIFY(profile.readObject(entry).isEmpty());
        QVERIFY(profile.readArray(entry).isEmpty());
        QVERIFY(!profile.readToken(entry).isValid());
        QVERIFY(!profile.readPrivateKey(entry).isValid());
    }

    void readTrimsAndCaps_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("read");

        QTest::newRow("trailing line feed") << QByteArray("abc\n") << QByteArray("abc");
        QTest::newRow("binary between spaces") << QByteArray(" \x00\x01 ", 4) << QByteArray("\x00\x01", 2);
        QTest::newRow("every whitespace kind")
            << QByteArray("\t\n\v\f\r x y\t\n\v\f\r ") << QByteArray("x y");
        QTest::newRow("only whitespace") << QByteArray(" \n ") << QByteArray();
        QTest::newRow("exactly 4 MiB")
            << QByteArray(MaximumEntrySize - 1, 'a') + 'b' << QByteArray(MaximumEntrySize - 1, 'a') + 'b';
        QTest::newRow("beyond 4 MiB")
            << QByteArray(MaximumEntrySize - 1, 'a') + "bcd" << QByteArray(MaximumEntrySize - 1, 'a') + 'b';
        QTest::newRow("cut at 4 MiB, then trimmed")
            << QByteArray(MaximumEntrySize - 1, 'a') + " b" << QByteArray(MaximumEntrySize - 1, 'a');
    }

    void readTrimsAndCaps()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, read);
        Profile &profile = Account::profile();
        QVERIFY(profile.write(QStringLiteral("raw"), stored));
        QCOMPARE(fileContent(pathOf(WorkProfile, QStringLiteral("raw"))), stored);
        QCOMPARE(profile.readBinary(QStringLiteral("raw")), read);
    }

    void valuesRoundTrip()
    {
        Profile &profile = Account::profile();
        const QString text = QStringLiteral("Gr\u00fc\u00dfe \u2713");
        QVERIFY(profile.write(QStringLiteral("text"), text));
        QCOMPARE(fileContent(pathOf(WorkProfile, QStringLiteral("text"))), text.toUtf8());
        QCOMPARE(profile.readString(QStringLiteral("text")), text);

        const QJsonObject object{{QStringLiteral("id"), QStringLiteral("s-1")},
                                 {QStringLiteral("nested"), QJsonObject{{QStringLiteral("n"), 2}}}};
        QVERIFY(profile.write(QStringLiteral("object"), object));
        QVERIFY(fileContent(pathOf(WorkProfile, QStringLiteral("object"))).startsWith("{\n    \""));
        QCOMPARE(profile.readObject(QStringLiteral("object")), object);
        QVERIFY(profile.readArray(QStringLiteral("object")).isEmpty());

        const QJsonArray array{QJsonObject{{QStringLiteral("id"), 1}}, QStringLiteral("two")};
        QVERIFY(profile.write(QStringLiteral("array"), array));
        QVERIFY(fileContent(pathOf(WorkProfile, QStringLiteral("array"))).startsWith("[\n    {\n"));
        QCOMPARE(profile.readArray(QStringLiteral("array")), array);
        QVERIFY(profile.readObject(QStringLiteral("array")).isEmpty());

        QVERIFY(profile.write(QStringLiteral("broken"), QByteArray("{\"id\": ")));
        QVERIFY(profile.readObject(QStringLiteral("broken")).isEmpty());
        QVERIFY(profile.readArray(QStringLiteral("broken")).isEmpty());

        QVERIFY(
            profile.write(QStringLiteral("accessToken"), AccessToken(QStringLiteral("aGVhZA.Ym9keQ.c2ln"))));
        QCOMPARE(fileContent(pathOf(WorkProfile, QStringLiteral("accessToken"))),
                 QByteArray("aGVhZA.Ym9keQ.c2ln"));
        QCOMPARE(QByteArray(profile.readToken(QStringLiteral("accessToken"))),
                 QByteArray("aGVhZA.Ym9keQ.c2ln"));
    }

    void privateKeyRoundTrip()
    {
        Profile &profile = Account::profile();
        const PrivateKey key(PrivateKey::RSA, 2048);
        QVERIFY(key.isValid());
        QVERIFY(profile.write(QStringLiteral("clientKey"), key));
        QCOMPARE(fileContent(pathOf(WorkProfile, QStringLiteral("clientKey"))), key.toPEM());
        const PrivateKey read = profile.readPrivateKey(QStringLiteral("clientKey"));
        QVERIFY(read.isValid());
        QCOMPARE(read.fingerPrint(), key.fingerPrint());

        QVERIFY(profile.write(QStringLiteral("notAKey"), QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n")));
        QVERIFY(!profile.readPrivateKey(QStringLiteral("notAKey")).isValid());
    }

    void entriesAreSortedFiles()
    {
        Profile &profile = Account::profile();
        for (const char *name : {"b", "a", "B"}) {
            QVERIFY(profile.write(QString::fromLatin1(name), QByteArray(name)));
        }
        QVERIFY(QDir(folderOf(WorkProfile)).mkdir(QStringLiteral("folder")));
        QFile hidden(pathOf(WorkProfile, QStringLiteral(".hidden")));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        QCOMPARE(profile.entries(),
                 (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    }

    void deleteEntry()
    {
        Profile &profile = Account::profile();
        QVERIFY(!profile.deleteEntry(QStringLiteral("absent")));
        QVERIFY(!profile.hasEntry(QStringLiteral("absent")));
        QVERIFY(profile.write(QStringLiteral("present"), QByteArray("x")));
        QVERIFY(profile.hasEntry(QStringLiteral("present")));
        QVERIFY(profile.deleteEntry(QStringLiteral("present")));
        QVERIFY(!profile.hasEntry(QStringLiteral("present")));
        QVERIFY(profile.entries().isEmpty());
    }

    // The umask of this process is 0: nothing but the store's own care keeps the entries private.
    void entriesArePrivate_data()
    {
        QTest::addColumn<int>("previousMode"); // 0: no earlier file
        QTest::newRow("new entry") << 0;
        QTest::newRow("entry that was world-readable") << 0666;
    }

    void entriesArePrivate()
    {
        QFETCH(int, previousMode);
        const QString path = pathOf(WorkProfile, QStringLiteral("clientKey"));
        if (previousMode != 0) {
            QFile previous(path);
            QVERIFY(previous.open(QIODevice::WriteOnly));
            previous.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(previousMode)) == 0);
            QCOMPARE(modeOf(path), QString::number(previousMode, 8));
        }
        QVERIFY(Account::profile().write(QStringLiteral("clientKey"), QByteArray("secret")));
        QCOMPARE(modeOf(path), QStringLiteral("600"));
        QCOMPARE(modeOf(folderOf(WorkProfile)), QStringLiteral("700"));
    }

    void failedWriteKeepsPreviousContent_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only folder") << QStringLiteral("read-only folder");
        QTest::newRow("file size limit") << QStringLiteral("file size limit");
    }

    void failedWriteKeepsPreviousContent()
    {
        QFETCH(QString, fault);
        if (fault == QLatin1String("read-only folder") && ::geteuid() == 0) {
            QSKIP("root writes into a read-only folder; the file size limit row covers root");
        }
        Profile &profile = Account::profile();
        const QByteArray previous = "previous content";
        QVERIFY(profile.write(QStringLiteral("session"), previous));
        {
            const Fault injected(fault, folderOf(WorkProfile));
            QVERIFY(!profile.write(QStringLiteral("session"), QByteArray(64 * 1024, 'n')));
        }
        QCOMPARE(profile.readBinary(QStringLiteral("session")), previous);
        // No temporary file is left behind either.
        QCOMPARE(QDir(folderOf(WorkProfile))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("session")});
    }

    void writeFailsWithoutFolder()
    {
        // A file where the folder should be: the folder cannot be made, for root neither.
        const QString folder = folderOf(Profile::DefaultProfileName);
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        Profile profile = defaultProfile();
        QVERIFY(!profile.write(QStringLiteral("entry"), QByteArray("value")));
        QVERIFY(!profile.hasEntry(QStringLiteral("entry")));
        QCOMPARE(modeOf(folder), QStringLiteral("666")); // only folders are narrowed
        QVERIFY(QFile::remove(folder));
    }
};

int main(int argc, char *argv[])
{
    // Whatever the umask, entries and the folder must come out private.
    ::umask(0);
    // The test empties its profile location: never let that be a real user's.
    std::optional<QTemporaryDir> ownLocation;
    if (!qEnvironmentVariableIsSet("VANTRO_PROFILE_LOCATION")) {
        ownLocation.emplace();
        qputenv("VANTRO_PROFILE_LOCATION", QFile::encodeName(ownLocation->path()));
    }
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(ProbeVariable)) {
        const QString probe = qEnvironmentVariable(ProbeVariable);
        if (probe != QLatin1String("unset")) {
            application.setProperty("profile", probe == QLatin1String("empty") ? QString() : probe);
        }
        std::fputs(Account::profile().name().toUtf8().constData(), stdout);
        return 0;
    }
    application.setProperty("profile", WorkProfile);
    TestProfile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profile.moc"
