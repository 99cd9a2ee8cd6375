#include "rsakeyencoding_p.h"

#include "keydata_p.h"

#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vn::crypto {

namespace {

constexpr int PemLineLength = 64;

constexpr unsigned char IntegerTag = 0x02;
constexpr unsigned char BitStringTag = 0x03;
constexpr unsigned char OctetStringTag = 0x04;
constexpr unsigned char SequenceTag = 0x30;

// The AlgorithmIdentifier of rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters, as
// SubjectPublicKeyInfo and PrivateKeyInfo carry it.
constexpr unsigned char RsaEncryption[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                           0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr unsigned char VersionZero[] = {IntegerTag, 0x01, 0x00};
constexpr unsigned char NoUnusedBits[] = {0x00};

struct ByteRange
{
    const unsigned char *begin = nullptr;
    const unsigned char *end = nullptr;
};

/// Reads DER in its canonical form only: definite lengths and integers in the fewest bytes. What
/// it refuses goes to OpenSSL's reader, so being strict costs nothing but speed on odd input.
class DerReader
{
public:
    DerReader() = default;
    explicit DerReader(const QByteArray &der)
        : m_at(reinterpret_cast<const unsigned char *>(der.constData()))
        , m_end(m_at + der.size())
    {}

    bool atEnd() const { return m_at == m_end; }

    /// Steps over the next element, which must have @p tag, and gives its contents.
    bool enter(unsigned char tag, DerReader *contents)
    {
        if (m_end - m_at < 2 || *m_at != tag) {
            return false;
        }
        ++m_at;
        size_t length = *m_at++;
        if (length & 0x80) {
            const int count = int(length & 0x7f);
            if (count == 0 || count > 3 || m_end - m_at < count || *m_at == 0) {
                return false;
            }
            length = 0;
            for (int i = 0; i < count; ++i) {
                length = (length << 8) | *m_at++;
            }
            if (length < 0x80) {
                return false;
            }
        }
        if (size_t(m_end - m_at) < length) {
            return false;
        }
        contents->m_at = m_at;
        contents->m_end = m_at + length;
        m_at += length;
        return true;
    }

    /// Steps over @p bytes when they come next.
    template<size_t Size>
    bool skip(const unsigned char (&bytes)[Size])
    {
        if (size_t(m_end - m_at) < Size || std::memcmp(m_at, bytes, Size) != 0) {
            return false;
        }
        m_at += Size;
        return true;
    }

    /// A positive INTEGER, as its big-endian magnitude without the sign byte. Zero is refused.
    bool readPositiveInteger(ByteRange *magnitude)
    {
        DerReader value;
        if (!enter(IntegerTag, &value) || value.atEnd() || (*value.m_at & 0x80)) {
            return false;
        }
        if (*value.m_at == 0) {
            ++value.m_at;
            if (value.atEnd() || !(*value.m_at & 0x80)) {
                return false;
            }
        }
        *magnitude = {value.m_at, value.m_end};
        return true;
    }

private:
    const unsigned char *m_at = nullptr;
    const unsigned char *m_end = nullptr;
};

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
bool readRsaPublicKey(DerReader der, std::array<ByteRange, 2> *numbers)
{
    DerReader key;
    return der.enter(SequenceTag, &key) && der.atEnd() && key.readPositiveInteger(&(*numbers)[0]) &&
           key.readPositiveInteger(&(*numbers)[1]) && key.atEnd();
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
bool readSubjectPublicKeyInfo(DerReader der, std::array<ByteRange, 2> *numbers)
{
    DerReader info;
    DerReader bits;
    return der.enter(SequenceTag, &info) && der.atEnd() && info.skip(RsaEncryption) &&
           info.enter(BitStringTag, &bits) && info.atEnd() && bits.skip(NoUnusedBits) &&
           readRsaPublicKey(bits, numbers);
}

// RSAPrivateKey ::= SEQUENCE { version 0, n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p }
bool readRsaPrivateKey(DerReader der, std::array<ByteRange, 8> *numbers)
{
    DerReader key;
    if (!der.enter(SequenceTag, &key) || !der.atEnd() || !key.skip(VersionZero)) {
        return false;
    }
    for (ByteRange &number : *numbers) {
        if (!key.readPositiveInteger(&number)) {
            return false;
        }
    }
    return key.atEnd();
}

// PrivateKeyInfo ::= SEQUENCE { version 0, privateKeyAlgorithm, privateKey OCTET STRING }
bool readPrivateKeyInfo(DerReader der, std::array<ByteRange, 8> *numbers)
{
    DerReader info;
    DerReader key;
    return der.enter(SequenceTag, &info) && der.atEnd() && info.skip(VersionZero) &&
           info.skip(RsaEncryption) && info.enter(OctetStringTag, &key) && info.atEnd() &&
           readRsaPrivateKey(key, numbers);
}

bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// The DER bytes of @p pem when it is one block labelled @p label in the strict form of RFC 7468:
// nothing before it, lines of 64 base64 characters but the last, LF or CRLF line ends, padding only
// at the end and nothing but white space after the block. Null otherwise.
bool readStrictPem(const QByteArray &pem, const char *label, SecretBytes *der)
{
    const QByteArray begin = QByteArrayLiteral("-----BEGIN ") + label + QByteArrayLiteral("-----");
    const QByteArray end = QByteArrayLiteral("-----END ") + label + QByteArrayLiteral("-----");
    if (!pem.startsWith(begin)) {
        return false;
    }
    const char *at = pem.constData() + begin.size();
    const char *const stop = pem.constData() + pem.size();
    const auto takeLineEnd = [&at, stop] {
        if (at < stop && *at == '\r') {
            ++at;
        }
        if (at == stop || *at != '\n') {
            return false;
        }
        ++at;
        return true;
    };
    if (!takeLineEnd()) {
        return false;
    }

    SecretBytes body;
    body.bytes().reserve(int(stop - at));
    int previousLength = PemLineLength;
    for (;;) {
        const char *const line = at;
        while (at < stop && isBase64(*at)) {
            ++at;
        }
        const int length = int(at - line);
        if (length == 0) {
            break;
        }
        if (previousLength != PemLineLength || length > PemLineLength || !takeLineEnd()) {
            return false;
        }
        body.bytes().append(line, length);
        previousLength = length;
    }
    if (stop - at < end.size() || std::memcmp(at, end.constData(), size_t(end.size())) != 0) {
        return false;
    }
    for (at += end.size(); at < stop; ++at) {
        if (*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') {
            return false;
        }
    }

    const QByteArray &text = body.bytes();
    const int padding = text.indexOf('=');
    if (text.isEmpty() || text.size() % 4 != 0 || (padding >= 0 && padding < text.size() - 2) ||
        (padding == text.size() - 2 && text.back() != '=')) {
        return false;
    }
    QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    der->bytes() = std::move(decoded.decoded);
    return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
}

/// A key made from big-endian integers: @p names[i] takes @p numbers[i]. The copies that OpenSSL
/// reads are in native byte order, and they are wiped when done, as they may hold private numbers.
template<size_t Count>
EVP_PKEY *keyFromNumbers(const std::array<const char *, Count> &names,
                         const std::array<ByteRange, Count> &numbers, int selection)
{
    std::array<SecretBytes, Count> native;
    std::array<OSSL_PARAM, Count + 1> parameters;
    for (size_t i = 0; i < Count; ++i) {
        QByteArray &bytes = native[i].bytes();
        bytes.resize(int(numbers[i].end - numbers[i].begin));
        auto *out = reinterpret_cast<unsigned char *>(bytes.data());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        std::reverse_copy(numbers[i].begin, numbers[i].end, out);
#else
        std::copy(numbers[i].begin, numbers[i].end, out);
#endif
        parameters[i] = OSSL_PARAM_construct_BN(names[i], out, size_t(bytes.size()));
    }
    parameters[Count] = OSSL_PARAM_construct_end();

    OpenSslPointer<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, parameters.data()) != 1) {
        return nullptr;
    }
    return key;
}

constexpr std::array<const char *, 2> PublicNames = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E};

// The modulus and public exponent of @p key, big-endian, in @p storage.
bool publicNumbers(EVP_PKEY *key, std::array<QByteArray, 2> *storage, std::array<ByteRange, 2> *numbers)
{
    for (size_t i = 0; i < PublicNames.size(); ++i) {
        BIGNUM *number = nullptr;
        if (EVP_PKEY_get_bn_param(key, PublicNames[i], &number) != 1) {
            return false;
        }
        OpenSslPointer<BIGNUM> owner(number);
        QByteArray &bytes = (*storage)[i];
        bytes.resize(BN_num_bytes(number));
        if (bytes.isEmpty()) {
            return false;
        }
        BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
        const auto *begin = reinterpret_cast<const unsigned char *>(bytes.constData());
        (*numbers)[i] = {begin, begin + bytes.size()};
    }
    return true;
}

void appendElement(QByteArray *out, unsigned char tag, const QByteArray &contents)
{
    const int length = contents.size();
    out->append(char(tag));
    if (length >= 0x10000) {
        out->append(char(0x83)).append(char(length >> 16)).append(char(length >> 8));
    } else if (length >= 0x100) {
        out->append(char(0x82)).append(char(length >> 8));
    } else if (length >= 0x80) {
        out->append(char(0x81));
    }
    out->append(char(length & 0xff));
    out->append(contents);
}

void appendPositiveInteger(QByteArray *out, const QByteArray &magnitude)
{
    // A set top bit would make the integer negative: a zero byte in front keeps it positive.
    appendElement(out, IntegerTag, (magnitude.at(0) & 0x80) ? '\0' + magnitude : magnitude);
}

} // namespace

EVP_PKEY *RsaKeyEncoding::readPublicPem(const QByteArray &pem)
{
    SecretBytes der;
    std::array<ByteRange, 2> numbers;
    const bool read = pem.startsWith("-----BEGIN PUBLIC KEY-----")
                          ? readStrictPem(pem, "PUBLIC KEY", &der) &&
                                readSubjectPublicKeyInfo(DerReader(der.bytes()), &numbers)
                          : readStrictPem(pem, "RSA PUBLIC KEY", &der) &&
                                readRsaPublicKey(DerReader(der.bytes()), &numbers);
    return read ? keyFromNumbers(PublicNames, numbers, EVP_PKEY_PUBLIC_KEY) : nullptr;
}

EVP_PKEY *RsaKeyEncoding::readPrivatePem(const QByteArray &pem)
{
    static constexpr std::array<const char *, 8> names = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
        OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    };
    SecretBytes der;
    std::array<ByteRange, 8> numbers;
    const bool read =
        pem.startsWith("-----BEGIN PRIVATE KEY-----")
            ? readStrictPem(pem, "PRIVATE KEY", &der) && readPrivateKeyInfo(DerReader(der.bytes()), &numbers)
            : readStrictPem(pem, "RSA PRIVATE KEY", &der) &&
                  readRsaPrivateKey(DerReader(der.bytes()), &numbers);
    return read ? keyFromNumbers(names, numbers, EVP_PKEY_KEYPAIR) : nullptr;
}

EVP_PKEY *RsaKeyEncoding::publicHalf(EVP_PKEY *key)
{
    std::array<QByteArray, 2> storage;
    std::array<ByteRange, 2> numbers;
    return publicNumbers(key, &storage, &numbers) ? keyFromNumbers(PublicNames, numbers, EVP_PKEY_PUBLIC_KEY)
                                                  : nullptr;
}

QByteArray RsaKeyEncoding::subjectPublicKeyInfo(EVP_PKEY *key)
{
    std::array<QByteArray, 2> numbers;
    std::array<ByteRange, 2> ranges;
    if (!publicNumbers(key, &numbers, &ranges)) {
        return {};
    }
    QByteArray rsaPublicKey;
    appendPositiveInteger(&rsaPublicKey, numbers[0]);
    appendPositiveInteger(&rsaPublicKey, numbers[1]);
    QByteArray bits(reinterpret_cast<const char *>(NoUnusedBits), sizeof NoUnusedBits);
    appendElement(&bits, SequenceTag, rsaPublicKey);
    QByteArray info(reinterpret_cast<const char *>(RsaEncryption), sizeof RsaEncryption);
    appendElement(&info, BitStringTag, bits);
    QByteArray der;
    appendElement(&der, SequenceTag, info);
    return der;
}

QByteArray RsaKeyEncoding::toPem(const QByteArray &der, const char *label)
{
    const QByteArray text = der.toBase64();
    QByteArray pem = QByteArrayLiteral("-----BEGIN ") + label + QByteArrayLiteral("-----\n");
    pem.reserve(pem.size() * 2 + text.size() + text.size() / PemLineLength + 2);
    for (int at = 0; at < text.size(); at += PemLineLength) {
        pem.append(text.constData() + at, std::min(PemLineLength, text.size() - at)).append('\n');
    }
    return pem + QByteArrayLiteral("-----END ") + label + QByteArrayLiteral("-----\n");
}

} // namespace vn::crypto
