/*
 * Finds a folder fit for the instance's socket, derives the socket's file name from the key, and
 * hands a line to whoever listens there. A launch joins the results of instanceFolder and
 * instanceSocketName into the path that handOver takes. A private folder is made and later
 * recognised by the same prefix, so both runs must see the same temporary folder and uid.
 */
#include "shell/launcher/instance_socket.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumetra::shell {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr int kConnectTimeoutMs = 500;
constexpr int kAnswerTimeoutMs = 2000;

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// How long the socket's blocking calls may wait (connect counts as sending).
void setTimeouts(int fd, int sendMs, int receiveMs) {
    // Splits milliseconds into seconds and microseconds: 500 gives 0 s and 500000 µs, 2000 gives 2
    // s and 0 µs.
    const timeval send{sendMs / 1000, (sendMs % 1000) * 1000};
    const timeval receive{receiveMs / 1000, (receiveMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string tempFolder() {
    std::string temp = environment("TMPDIR");
    if (temp.empty())
        temp = "/tmp";
    // Recorded paths are compared as text, so "/tmp/" and "/tmp" must give the same prefix; a lone
    // "/" is kept.
    while (temp.size() > 1 && temp.back() == '/')
        temp.pop_back();
    return temp;
}

// The name every private folder of this user starts with, in the temporary folder.
std::string privatePrefix() {
    // For uid 1000 under /tmp this is "/tmp/dev.lumetra.app-1000-". The closing hyphen keeps uid
    // 100 from matching the folders of uid 1000.
    return tempFolder() + "/dev.lumetra.app-" + std::to_string(::getuid()) + "-";
}

} // namespace

RuntimeFolder runtimeFolder() {
    const std::string xdg = environment("XDG_RUNTIME_DIR");
    const std::string dir = xdg.empty() ? tempFolder() + "/dev.lumetra.app-" + std::to_string(::getuid())
                                        : xdg + "/dev.lumetra.app";
    auto refused = [&dir](const std::string& why, long long owner = -1) {
        return RuntimeFolder{"", why, dir, owner};
    };
    // An existing entry is no failure here; the checks below decide whether it can be used.
    if (::mkdir(dir.c_str(), kPrivateFolder) != 0 && errno != EEXIST)
        return refused("cannot create " + dir + ": " + std::strerror(errno));
    struct stat st {};
    // lstat does not follow a link, so a symbolic link fails the folder test even when it points
    // to a folder.
    if (::lstat(dir.c_str(), &st) != 0)
        return refused("cannot inspect " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return refused(dir + " is not a folder (it belongs to uid " + std::to_string(st.st_uid) + ")",
                       st.st_uid);
    if (st.st_uid != ::getuid())
        return refused(dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to us", st.st_uid);
    // Reached only for a folder of our own, so loose access is corrected instead of refused: 0755
    // has 055 set and becomes 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), kPrivateFolder) != 0)
        return refused("cannot make " + dir + " private: " + std::strerror(errno), st.st_uid);
    return {dir, "", "", -1};
}

RuntimeFolder makePrivateRuntimeFolder() {
    // mkdtemp overwrites the six X characters in place, so name holds the final path afterwards.
    std::string name = privatePrefix() + "XXXXXX";
    if (!::mkdtemp(name.data())) // mkdtemp makes it 0700, under a name nobody held
        return {"", "cannot create a private folder in " + tempFolder() + ": " + std::strerror(errno), "",
                -1};
    return {name, "", "", -1};
}

std::string runtimeFolderRecord(const std::string& key) {
    return key + "/runtime-folder";
}

std::string recordedRuntimeFolder(const std::string& key) {
    std::string path;
    if (FILE* file = std::fopen(runtimeFolderRecord(key).c_str(), "re")) {
        char line[4096];
        if (std::fgets(line, sizeof line, file))
            path = line;
        std::fclose(file);
    }
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    const std::string prefix = privatePrefix();
    // The record is only text, so its shape is checked first: the prefix, at least one more
    // character, and no further slash. With uid 1000, "/tmp/dev.lumetra.app-1000-Ab12Cd" passes,
    // but the same path followed by "/x" does not.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos)
        return "";
    struct stat st {};
    // The folder may have gone or changed since it was recorded. Unlike runtimeFolder, this does
    // not repair loose access but rejects the folder.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return "";
    return path;
}

RuntimeFolder instanceFolder(const std::string& key) {
    RuntimeFolder folder = runtimeFolder();
    // Only path is replaced: problem, taken and owner still describe the refused standard folder,
    // so success must be judged by path, not by an empty problem.
    if (folder.path.empty())
        folder.path = recordedRuntimeFolder(key);
    return folder;
}

std::string instanceSocketName(const std::string& key) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The key's exact bytes are hashed, so two spellings of one folder, such as with and without a
    // final slash, give different names.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = "instance-";
    // Eight bytes give 16 hex digits, high half first (0xa3 becomes "a3"), so the name is 25
    // characters whatever the key's length. That helps the whole path fit into sun_path.
    for (int i = 0; i < 8; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 0xf];
    }
    return name;
}

Handover handOver(const std::string& path, const std::string& line, long long& peer) {
    sockaddr_un address{};
    // A path that exactly fills sun_path is refused too, which leaves room for the final zero
    // already in the cleared address.
    if (path.size() >= sizeof address.sun_path)
        return Handover::NobodyListens;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const Fd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        return Handover::NobodyListens;
    setTimeouts(socket.fd, kConnectTimeoutMs, kAnswerTimeoutMs);
    int connected;
    do
        connected = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return Handover::NobodyListens;
    ucred cred{};
    socklen_t size = sizeof cred;
    // The kernel supplies these credentials, not the peer's own messages. They are checked before
    // the line is sent, so another account never sees the arguments.
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return Handover::NobodyListens;
    peer = cred.uid;
    if (cred.uid != ::getuid())
        return Handover::Foreign;
    setTimeouts(socket.fd, kAnswerTimeoutMs, kAnswerTimeoutMs);
    // send may accept only part of the line, so the loop resumes at done. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE that would end the process.
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::send(socket.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return Handover::NobodyListens;
    }
    // The listener answers once it has taken the arguments; a slow answer still means it has them.
    char answer[8];
    while (::recv(socket.fd, answer, sizeof answer, 0) < 0 && errno == EINTR) {
    }
    return Handover::Taken;
}

} // namespace lumetra::shell
