#include "keyfile.h"

#include <VantroUtil/fileutils.h>

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace vn::tools {

namespace {

// A PEM key is a few kilobytes; the cap keeps a mistaken path such as /dev/zero from being read
// without end.
constexpr qint64 MaximumKeyFileSize = 1024 * 1024;

bool holdsPrivateKey(const QByteArray &pem)
{
    return pem.contains("-----BEGIN PRIVATE KEY-----") ||
           pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") ||
           pem.contains("-----BEGIN RSA PRIVATE KEY-----");
}

bool holdsPublicKey(const QByteArray &pem)
{
    return pem.contains("-----BEGIN PUBLIC KEY-----") || pem.contains("-----BEGIN RSA PUBLIC KEY-----");
}

bool isEncrypted(const QByteArray &pem)
{
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || pem.contains("Proc-Type: 4,ENCRYPTED");
}

constexpr QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions groupOrOtherAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                        QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                        QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

KeyFile::KeyFile(const QString &path, const QString &passphrase)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = QStringLiteral("cannot read key file %1: %2").arg(path, file.errorString());
        return;
    }
    QByteArray pem = file.read(MaximumKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        m_errorString = QStringLiteral("cannot read key file %1: %2").arg(path, file.errorString());
    } else if (pem.size() > MaximumKeyFileSize) {
        m_errorString = QStringLiteral("key file %1 is too large to hold a key").arg(path);
    } else if (holdsPrivateKey(pem)) {
        if (isEncrypted(pem) && passphrase.isEmpty()) {
            // Without a passphrase OpenSSL would fall back to prompting on the terminal; a tool
            // that runs in scripts must fail instead.
            m_errorString =
                QStringLiteral("key file %1 is encrypted: give its passphrase with --passphrase-env NAME")
                    .arg(path);
        } else {
            const vn::crypto::PrivateKey key(pem, passphrase);
            if (key.isValid()) {
                m_privateKey = key;
                m_publicKey = key.publicKey();
            } else {
                m_errorString = QStringLiteral("cannot use key file %1: %2").arg(path, key.errorString());
            }
        }
    } else if (holdsPublicKey(pem)) {
        const vn::crypto::PublicKey key(pem);
        if (key.isValid()) {
            m_publicKey = key;
        } else {
            m_errorString = QStringLiteral("cannot use key file %1: %2").arg(path, key.errorString());
        }
    } else {
        m_errorString = QStringLiteral("key file %1 holds no PEM key").arg(path);
    }
    // Do not leave the private key's text lying in freed memory.
    pem.fill('\0');
}

bool KeyFile::isValid() const
{
    return m_publicKey.isValid();
}

bool KeyFile::isPrivate() const
{
    return m_privateKey.isValid();
}

vn::crypto::PrivateKey KeyFile::privateKey() const
{
    return m_privateKey;
}

vn::crypto::PublicKey KeyFile::publicKey() const
{
    return m_publicKey;
}

QString KeyFile::errorString() const
{
    return m_errorString;
}

bool KeyFile::write(const QString &path, const QByteArray &contents, Access access, QString *errorString)
{
    QSaveFile file(path);
    bool opened = false;
    if (access == OwnerOnly) {
        // The temporary file that becomes the key file has to be born owner-only: a mode tightened
        // after creation leaves a moment in which another user may open it and keep reading. QSaveFile
        // creates a new file with 0666 less the umask, so the umask decides. The tool is
        // single-threaded here, so the process-wide umask change affects nothing else.
        const mode_t previousUmask = ::umask(S_IRWXG | S_IRWXO);
        opened = file.open(QIODevice::WriteOnly);
        ::umask(previousUmask);
        // When it replaces a file, QSaveFile gives the new one the old file's permissions; a key
        // must not inherit looser ones, so narrow them before a single byte is written.
        if (opened && (file.permissions() & groupOrOtherAccess) && !file.setPermissions(ownerReadWrite)) {
            *errorString =
                QStringLiteral("cannot restrict the permissions of %1: %2").arg(path, file.errorString());
            file.cancelWriting();
            return false;
        }
    } else {
        opened = file.open(QIODevice::WriteOnly);
    }
    if (!opened) {
        *errorString = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(contents);
    if (!file.commit()) {
        *errorString = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The rename has to reach the disk too: a key that vanishes in a crash after keygen reported
    // success may already have been handed out by its fingerprint.
    if (!vn::util::FileUtils::syncFile(path)) {
        *errorString = QStringLiteral("cannot flush %1 to disk").arg(path);
        return false;
    }
    return true;
}

} // namespace vn::tools
