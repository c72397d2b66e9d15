#pragma once
// The loopback update host (host.py) and what tests publish on it: installations of a given version packed
// as update archives, signed by the real minisign tool with a key made for this host (the trusted comment
// names the version and the archive's file name), and manifests naming them, good or broken. Calls block, so
// make them from test bodies, not from inside a coroutine.
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumetra::testing {

class UpdateHost {
public:
    enum class Signing {
        Prehashed, // minisign's default form
        Legacy,    // minisign -l
        OtherKey,  // a key the application does not know
        Tampered,  // signed, then one byte of the archive changed
    };
    // What a published installation's core does when started.
    enum class Core {
        Starts,     // reports its start as the real core does, and says which version started
        Fails,      // exits 1 at once
        Hangs,      // with "--data-dir DIR", writes its PID to DIR/hung-pid; never reports its start
        Symlinked,  // bin/lumetra-core is a symbolic link to /bin/true
        HardLinked, // bin/lumetra-core is a hard link to bin/lumetra-view (a link entry in the archive)
    };
    struct Release {
        std::string version;
        std::string notes;
        Signing signing = Signing::Prehashed;
        bool truncated = false;  // the archive's download breaks off halfway
        std::string platformKey; // empty: the platform the tests run on
        std::string without;     // an executable ("bin/NAME") the archive lacks
        Core core = Core::Starts;
        std::string trustedComment; // the signature's; empty: trustedComment(version, the archive's name)
        std::string archiveVersion; // the version inside the archive (VERSION); empty: version
    };

    // Makes two key pairs with minisign and starts the host; throws std::runtime_error on failure.
    UpdateHost();
    ~UpdateHost();
    UpdateHost(const UpdateHost&) = delete;
    UpdateHost& operator=(const UpdateHost&) = delete;

    std::string baseUrl() const;
    // The public key as the build configuration holds it: base64 of the whole key file.
    std::string publicKey() const;
    const std::string& publicKeyFile() const { return publicKeyFile_; }

    // Writes /<name>/latest.json and its archive; answers the manifest's address.
    std::string publish(const std::string& name, const Release& release);
    std::string publishRaw(const std::string& name, const std::string& manifestText);
    // Paths requested so far, oldest first.
    std::vector<std::string> requests();

    // A directory the updater accepts as an installation: the marker, the real launcher bin/lumetra,
    // stand-ins for bin/lumetra-core, bin/lumetra-view and bin/lumetra-clipboard-keeper, and VERSION (less
    // the executable WITHOUT names). Its core, when started with "--data-dir DIR", marks its start in the
    // kept previous copy as the real core does and appends its version as a line to DIR/started-version.
    static void writeInstallation(const std::string& dir, const std::string& version,
                                  const std::string& without = {}, Core core = Core::Starts);
    // What this host signs into a trusted comment: minisign's fields and the version.
    static std::string trustedComment(const std::string& version, const std::string& file);
    // Runs a program to its end; throws with its output when it fails.
    static std::string runTool(const QString& program, const QStringList& arguments);

private:
    QTemporaryDir root_;
    std::string publicKeyFile_;
    std::string secretKey_;
    std::string otherSecretKey_;
    QProcess process_;
    int port_ = 0;
};

} // namespace lumetra::testing
