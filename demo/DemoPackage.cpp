// The demo's driver package, written with minizip's zip API and signed with
// OpenSSL.
#include "DemoPackage.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

namespace tunnelry::demo {
namespace {

// Builds a small ZIP bundle on disk, then makes a detached Ed25519 signature over package bytes
// held in memory. The archive is closed before it is read back, so the returned string is the
// finished file; passing that same string to the signing step makes the signature match what is
// served. The minizip, stdio and OpenSSL handles sit in unique_ptrs, so an exception at any step
// still releases them. Failures surface as std::runtime_error.
constexpr const char* kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleExecutable</key>\n"
    "\t<string>tun</string>\n"
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>org.tunnelry.demo.tun</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>tun</string>\n"
    "</dict>\n"
    "</plist>\n";

// Closes the archive only when adding an entry throws; the normal path releases the handle first,
// because a deleter could not report a failed close.
struct ZipClose {
    void operator()(void* archive) const { zipClose(archive, nullptr); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct Entry {
    const char* name;
    std::string_view data;
    unsigned mode;
};

// A name ending in "/" with empty data makes a directory entry. On failure the archive stays open,
// and the caller's unique_ptr closes it.
void addEntry(zipFile archive, const Entry& entry)
{
    zip_fileinfo info{};
    // The Unix mode a Unix zip tool records, so the bundle unpacks with the
    // modes a kernel loader accepts once it belongs to root.
    info.external_fa = static_cast<uLong>(entry.mode) << 16;
    // The high byte 3 marks a Unix host, which tells unzip tools to read the upper 16 bits of
    // external_fa as a mode; the low byte 20 means ZIP version 2.0. Together they give 788.
    constexpr uLong madeByUnix = 3 << 8 | 20;
    if (zipOpenNewFileInZip4(archive, entry.name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                             madeByUnix, 0) != ZIP_OK ||
        zipWriteInFileInZip(archive, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK ||
        zipCloseFileInZip(archive) != ZIP_OK)
        throw std::runtime_error(std::string("cannot add ") + entry.name + " to the driver package");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file sets the fail bit on bytes, not on in, so it returns an empty string, while a
    // file that cannot be opened throws.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return bytes.str();
}

}  // namespace

std::string makeDriverPackage(const std::string& zipPath)
{
    {
        std::unique_ptr<void, ZipClose> archive(zipOpen(zipPath.c_str(), APPEND_STATUS_CREATE));
        if (!archive)
            throw std::runtime_error("cannot write " + zipPath);
        // Parents come before their contents. The octal modes include the file type: 040755 is a
        // directory, 0100644 a regular file.
        for (const Entry& entry : {Entry{"tun.kext/", {}, 040755}, Entry{"tun.kext/Contents/", {}, 040755},
                                   Entry{"tun.kext/Contents/Info.plist", kInfoPlist, 0100644}})
            addEntry(archive.get(), entry);
        // The central directory is written by the close; its failure is the
        // package's.
        if (zipClose(archive.release(), nullptr) != ZIP_OK)
            throw std::runtime_error("cannot finish " + zipPath);
    }
    return readFile(zipPath);
}

std::string signPackage(std::string_view package, const std::string& privateKeyPath)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(privateKeyPath.c_str(), "rb"));
    if (!file)
        throw std::runtime_error("cannot open the signing key " + privateKeyPath);
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error("the signing key " + privateKeyPath + " is no Ed25519 private key");
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    // In and out: the buffer's capacity going in, the signature's length coming out, which must
    // still be 64.
    std::size_t size = signature.size();
    // Ed25519 signs the whole message in one call, with no separate digest.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(package.data()), package.size()) != 1 ||
        size != signature.size())
        throw std::runtime_error("cannot sign the driver package");
    return signature;
}

}  // namespace tunnelry::demo
